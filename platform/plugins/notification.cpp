#include "plugins/notification.hpp"

namespace plugins {

namespace {
std::string text_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

bool NotificationPlugin::on_invoke(const shell::AppHandle& app, std::string_view command, shell::Invoke& invoke) {
  // The desktop has no per-app notification permission to ask for: it is always granted.
  if (command == "is_permission_granted") {
    invoke.responder.resolve(true);
    return true;
  }
  if (command == "request_permission") {
    invoke.responder.resolve("granted");
    return true;
  }
  if (command != "notify") return false;

  const auto* args = std::get_if<nlohmann::json>(&invoke.request.body);
  const nlohmann::json* options = nullptr;
  if (args != nullptr && args->is_object()) {
    if (const auto it = args->find("options"); it != args->end() && it->is_object()) options = &*it;
  }
  if (options == nullptr) {
    invoke.responder.reject("invalid args `options` for command `notify`: command notify missing required key options");
    return true;
  }
  // Answered once the notification service has, so the page's "show" follows the desktop's.
  app.show_notification(text_member(*options, "title"), text_member(*options, "body"), /*quiet=*/false,
                        [responder = invoke.responder](core::Status shown) {
                          if (shown)
                            responder.resolve(nullptr);
                          else
                            responder.reject(shown.error());
                        });
  return true;
}

}  // namespace plugins
