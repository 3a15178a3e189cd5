/*
 * Handles "exit" by answering the page first and then exiting with its integer "code", or 0 when
 * there is none. Also triggers a restart on "restart".
 */
#include "plugins/process.hpp"

namespace plugins {

bool ProcessPlugin::on_invoke(const shell::AppHandle& app, std::string_view command, shell::Invoke& invoke) {
  if (command == "exit") {
    int code = 0;
    if (const auto* args = std::get_if<nlohmann::json>(&invoke.request.body);
        args != nullptr && args->is_object() && args->contains("code") && (*args)["code"].is_number_integer())
      code = (*args)["code"].get<int>();
    invoke.responder.resolve(nullptr);
    app.exit(code);
    return true;
  }
  if (command == "restart") app.restart();
  return false;
}

}  // namespace plugins
