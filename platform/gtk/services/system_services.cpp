/*
 * Hands the shell's requests for a global hot key, a notification, the launcher badge or a browser
 * to the desktop. Each service object is built on its first call and kept for later ones. The
 * hot-key and notification-click callbacks given at construction are passed on to those services
 * when they are created.
 */
#include "gtk/services/system_services.hpp"

#include <gdk/gdk.h>

namespace gtk::services {

SystemServices::SystemServices(const AppIdentity& app, X11HotKeys::Callback on_hot_key,
                               Notifier::Clicked on_click)
    : app_(app), on_hot_key_(std::move(on_hot_key)), on_click_(std::move(on_click)) {}

core::Status SystemServices::register_hot_key(const shell::HotKey& key) {
  // A failed creation leaves hot_keys_ null, so the next registration tries to create the hot keys
  // again.
  if (!hot_keys_) {
    auto created = X11HotKeys::create(on_hot_key_);
    if (!created) return std::unexpected(created.error());
    hot_keys_ = std::move(*created);
  }
  return hot_keys_->register_key(key);
}

void SystemServices::show_notification(std::string_view title, std::string_view body, bool quiet,
                                       Notifier::Done done) {
  if (!notifier_) notifier_ = std::make_unique<Notifier>(on_click_);
  notifier_->show({app_.name, app_.id, std::string(title), std::string(body), quiet}, std::move(done));
}

void SystemServices::set_badge(std::optional<std::int64_t> count) {
  if (!badge_) badge_ = std::make_unique<LauncherBadge>(app_.id);
  badge_->set(count);
}

core::Status SystemServices::open_url(std::string_view url) {
  const std::string uri(url);
  GdkAppLaunchContext* launch = nullptr;
  // Without a default display the launch goes ahead with no launch context.
  if (GdkDisplay* display = gdk_display_get_default()) launch = gdk_display_get_app_launch_context(display);
  GError* error = nullptr;
  const gboolean ok =
      g_app_info_launch_default_for_uri(uri.c_str(), launch ? G_APP_LAUNCH_CONTEXT(launch) : nullptr, &error);
  if (launch) g_object_unref(launch);
  if (ok) return {};
  // GIO's message is preferred; the fallback text only appears when the launch failed without
  // setting one.
  std::string text = error ? error->message : "cannot open " + uri;
  g_clear_error(&error);
  return core::error(std::move(text));
}

}  // namespace gtk::services
