// System integration of the GTK backend: the tray (a StatusNotifierItem), X11 hot keys, desktop
// notifications and the launcher badge.
#include "gtk/gtk_backend.hpp"

namespace gtk_backend {

// application_id_ also names the notification sender on every show_notification call, but the
// launcher badge keeps whichever id was set when set_badge first built it.
void GtkBackend::set_application_id(std::string_view id) {
  application_id_ = std::string(id);
  // The instance part of WM_CLASS, which the desktop entry names as its StartupWMClass (the class
  // part is the product's name: see run()).
  g_set_prgname(application_id_.c_str());
}

// Each tray call hands straight to trays_, which holds every tray and its menu; only creation also
// receives application_name_.
core::Status GtkBackend::create_tray(const shell::TraySpec& spec) {
  return trays_.create(spec, application_name_);
}

bool GtkBackend::has_tray(std::string_view id) const { return trays_.has(id); }

core::Status GtkBackend::set_tray_title(std::string_view id, const std::optional<std::string>& title) {
  return trays_.set_title(id, title);
}

core::Status GtkBackend::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  return trays_.set_tooltip(id, tooltip);
}

core::Status GtkBackend::set_menu_item_enabled(std::string_view item_id, bool enabled) {
  return trays_.set_item_enabled(item_id, enabled);
}

core::Status GtkBackend::set_menu_item_text(std::string_view item_id, std::string_view text) {
  return trays_.set_item_text(item_id, text);
}

void GtkBackend::remove_trays() { trays_.remove_all(); }

std::optional<std::string> GtkBackend::tray_item_for_key(const GdkEventKey& event) const {
  return trays_.item_for_key(event);
}

core::Status GtkBackend::register_hot_key(const shell::HotKey& key) {
  // The X11 hot-key service is made on the first registration only. If making it fails, nothing is
  // kept, so the next registration tries again.
  if (!hot_keys_) {
    auto created = gtk_services::X11HotKeys::create(
        [this](std::uint32_t id, shell::HotKeyState state) { emit(shell::HotKeyEvent{id, state}); });
    if (!created) return std::unexpected(created.error());
    hot_keys_ = std::move(*created);
  }
  return hot_keys_->register_key(key);
}

void GtkBackend::show_notification(std::string_view title, std::string_view body, bool quiet,
                                   NotificationDone done) {
  // Made on first use. Its click callback reports a bare NotificationClicked, carrying nothing
  // that tells which notification was clicked.
  if (!notifier_) notifier_ = std::make_unique<gtk_services::Notifier>([this] { emit(shell::NotificationClicked{}); });
  notifier_->show({application_name_, application_id_, std::string(title), std::string(body), quiet}, std::move(done));
}

core::Status GtkBackend::set_badge(std::string_view label, std::optional<std::int64_t> count) {
  // The label only has to name an open window. The badge itself is a single one for the whole
  // application, and an empty count is passed through as it is.
  if (find(label) == nullptr) return core::error("no window " + std::string(label));
  if (!badge_) badge_ = std::make_unique<gtk_services::LauncherBadge>(application_id_);
  badge_->set(count);
  return {};
}

}  // namespace gtk_backend
