// The desktop's services the shell asks for: a system-wide hot key, notifications, the launcher
// badge, and the default browser.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "gtk/app_identity.hpp"
#include "gtk/services/launcher_badge.hpp"
#include "gtk/services/notifier.hpp"
#include "gtk/services/x11_hotkey.hpp"
#include "shell/types.hpp"

namespace gtk::services {

// Main thread only. Each service starts on its first use, so none is on the start-up path.
class SystemServices {
 public:
  // `app` is read when a service starts or a notification goes out; it outlives this object.
  SystemServices(const AppIdentity& app, X11HotKeys::Callback on_hot_key, Notifier::Clicked on_click);

  core::Status register_hot_key(const shell::HotKey& key);
  void show_notification(std::string_view title, std::string_view body, bool quiet, Notifier::Done done);
  void set_badge(std::optional<std::int64_t> count);
  // Hands `url` to the desktop's default handler for its scheme.
  core::Status open_url(std::string_view url);

 private:
  const AppIdentity& app_;
  X11HotKeys::Callback on_hot_key_;
  Notifier::Clicked on_click_;
  std::unique_ptr<X11HotKeys> hot_keys_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<LauncherBadge> badge_;
};

}  // namespace gtk::services
