/*
 * Keeps every tray keyed by its id and passes title and tooltip changes to the tray with that id.
 * Menu items are looked up by searching all trays. item_for_key matches a key press against the
 * shortcuts that the trays' enabled items show, and returns the first item that matches.
 */
#include "gtk/tray/trays.hpp"

#include <gtk/gtk.h>

namespace gtk::tray {

// These callbacks are shared by every tray this object creates.
Trays::Trays(SniTray::MenuCallback on_menu, SniTray::IconCallback on_icon)
    : on_menu_(std::move(on_menu)), on_icon_(std::move(on_icon)) {}

// A duplicate id is rejected before any bus work, and a failure from SniTray::create is passed on
// unchanged.
core::Status Trays::create(const shell::TraySpec& spec, const std::string& app_name) {
  if (trays_.contains(spec.id)) return core::error("a tray with id `" + spec.id + "` already exists");
  auto tray = SniTray::create(spec, app_name, on_menu_, on_icon_);
  if (!tray) return std::unexpected(tray.error());
  trays_.emplace(spec.id, std::move(*tray));
  return {};
}

core::Status Trays::set_title(std::string_view id, const std::optional<std::string>& title) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return core::error("no tray " + std::string(id));
  return it->second->set_title(title);
}

core::Status Trays::set_tooltip(std::string_view id, std::string_view tooltip) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return core::error("no tray " + std::string(id));
  return it->second->set_tooltip(std::string(tooltip));
}

core::Status Trays::set_item_enabled(std::string_view item_id, bool enabled) {
  // The first tray holding the item is changed. If two trays share an item id, the other tray
  // keeps its state.
  for (auto& [id, tray] : trays_)
    if (tray->has_item(item_id)) return tray->set_item_enabled(item_id, enabled);
  return core::error("no menu item " + std::string(item_id));
}

core::Status Trays::set_item_text(std::string_view item_id, std::string_view text) {
  for (auto& [id, tray] : trays_)
    if (tray->has_item(item_id)) return tray->set_item_text(item_id, text);
  return core::error("no menu item " + std::string(item_id));
}

std::optional<std::string> Trays::item_for_key(const GdkEventKey& event) const {
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  // Compared as real modifiers: one of them may stand for several virtual ones (Super and Hyper).
  constexpr guint mask =
      GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_MOD3_MASK | GDK_MOD4_MASK | GDK_MOD5_MASK;
  for (const auto& [id, tray] : trays_) {
    for (const auto& [item_id, keys] : tray->shortcuts()) {
      std::string accelerator;
      // Rebuilds GTK accelerator syntax: {"Super", "Shift", "b"} becomes "<Super><Shift>b".
      for (std::size_t i = 0; i + 1 < keys.size(); ++i) accelerator += "<" + keys[i] + ">";
      accelerator += keys.back();
      // Keyvals are compared in lower case, so a press that gives "B" with Shift still matches
      // "b". A text that GTK cannot parse leaves key at 0 and matches nothing.
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
      // Adds the real modifier bits behind virtual ones such as Super, so both sides compare under
      // mask. GDK_LOCK_MASK and GDK_MOD2_MASK are not in mask, so they do not affect the match.
      gdk_keymap_map_virtual_modifiers(keymap, &mods);
      if (key != 0 && gdk_keyval_to_lower(event.keyval) == gdk_keyval_to_lower(key) &&
          (event.state & mask) == (mods & mask))
        return item_id;
    }
  }
  return std::nullopt;
}

}  // namespace gtk::tray
