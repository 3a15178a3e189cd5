// System integration of the GTK backend: the tray (a StatusNotifierItem), X11 hot keys, desktop
// notifications and the launcher badge.
#include "gtk/gtk_backend.hpp"

namespace gtk_backend {

void GtkBackend::set_application_id(std::string_view id) {
  application_id_ = std::string(id);
  // The instance part of WM_CLASS, which the desktop entry names as its StartupWMClass (the class
  // part is the product's name: see run()).
  g_set_prgname(application_id_.c_str());
}

core::Status GtkBackend::create_tray(const shell::TraySpec& spec) {
  if (trays_.contains(spec.id)) return core::error("a tray with id `" + spec.id + "` already exists");
  auto tray = gtk_services::SniTray::create(
      spec, application_name_, [this](std::string item_id) { emit(shell::TrayMenuEvent{std::move(item_id)}); },
      [this](shell::TrayIconEvent event) { emit(std::move(event)); });
  if (!tray) return std::unexpected(tray.error());
  trays_.emplace(spec.id, std::move(*tray));
  return {};
}

bool GtkBackend::has_tray(std::string_view id) const { return trays_.contains(id); }

core::Status GtkBackend::set_tray_title(std::string_view id, const std::optional<std::string>& title) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return core::error("no tray " + std::string(id));
  return it->second->set_title(title);
}

core::Status GtkBackend::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return core::error("no tray " + std::string(id));
  return it->second->set_tooltip(std::string(tooltip));
}

core::Status GtkBackend::set_menu_item_enabled(std::string_view item_id, bool enabled) {
  for (auto& [id, tray] : trays_)
    if (tray->has_item(item_id)) return tray->set_item_enabled(item_id, enabled);
  return core::error("no menu item " + std::string(item_id));
}

core::Status GtkBackend::set_menu_item_text(std::string_view item_id, std::string_view text) {
  for (auto& [id, tray] : trays_)
    if (tray->has_item(item_id)) return tray->set_item_text(item_id, text);
  return core::error("no menu item " + std::string(item_id));
}

void GtkBackend::remove_trays() { trays_.clear(); }

std::optional<std::string> GtkBackend::tray_item_for_key(const GdkEventKey& event) const {
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  // Compared as real modifiers: one of them may stand for several virtual ones (Super and Hyper).
  constexpr guint mask =
      GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_MOD3_MASK | GDK_MOD4_MASK | GDK_MOD5_MASK;
  for (const auto& [id, tray] : trays_) {
    for (const auto& [item_id, keys] : tray->shortcuts()) {
      std::string accelerator;
      for (std::size_t i = 0; i + 1 < keys.size(); ++i) accelerator += "<" + keys[i] + ">";
      accelerator += keys.back();
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
      gdk_keymap_map_virtual_modifiers(keymap, &mods);
      if (key != 0 && gdk_keyval_to_lower(event.keyval) == gdk_keyval_to_lower(key) &&
          (event.state & mask) == (mods & mask))
        return item_id;
    }
  }
  return std::nullopt;
}

core::Status GtkBackend::register_hot_key(const shell::HotKey& key) {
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
  if (!notifier_) notifier_ = std::make_unique<gtk_services::Notifier>([this] { emit(shell::NotificationClicked{}); });
  notifier_->show({application_name_, application_id_, std::string(title), std::string(body), quiet}, std::move(done));
}

core::Status GtkBackend::set_badge(std::string_view label, std::optional<std::int64_t> count) {
  if (find(label) == nullptr) return core::error("no window " + std::string(label));
  if (!badge_) badge_ = std::make_unique<gtk_services::LauncherBadge>(application_id_);
  badge_->set(count);
  return {};
}

}  // namespace gtk_backend
