/*
 * Serves the "open_url" command and gates each address a page asks to open. The command checks
 * that its argument is a string. open_in_browser then requires the opener plugin to be installed
 * and the scheme to be web, mail, telephone or about before the app opens the address.
 */
#include "plugins/opener.hpp"

#include "url/url.hpp"

namespace plugins {

bool OpenerPlugin::on_invoke(const shell::AppHandle& app, std::string_view command, shell::Invoke& invoke) {
  // Returning false leaves other commands to other handlers. Each handled path answers the
  // responder once and returns true.
  if (command != "open_url") return false;
  const auto* args = std::get_if<nlohmann::json>(&invoke.request.body);
  if (args == nullptr || !args->is_object() || !args->contains("url") || !(*args)["url"].is_string()) {
    invoke.responder.reject("invalid args `url` for command `open_url`: command open_url missing required key url");
    return true;
  }
  if (auto ok = open_in_browser(app, (*args)["url"].get<std::string>()); !ok) {
    invoke.responder.reject(ok.error());
    return true;
  }
  invoke.responder.resolve(nullptr);
  return true;
}

bool is_openable_address(std::string_view url) {
  const auto parsed = url::Url::parse(url);
  if (!parsed) return false;
  const std::string_view scheme = parsed->scheme();
  return scheme == "https" || scheme == "http" || scheme == "mailto" || scheme == "tel" || scheme == "about";
}

core::Status open_in_browser(const shell::AppHandle& app, std::string_view url) {
  if (!app.plugin(OpenerPlugin::kName)) return core::error("the URL opener is not installed");
  // Pages choose these addresses: other schemes (file:, custom handlers) could start programs.
  if (!is_openable_address(url)) return core::error("not a web or mail address: " + std::string(url));
  return app.open_in_browser(url);
}

}  // namespace plugins
