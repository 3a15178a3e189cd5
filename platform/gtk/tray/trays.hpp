// The app's tray icons, by id: what the shell asks of them, and the keys their menus show.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gdk/gdk.h>

#include "core/result.hpp"
#include "gtk/tray/sni_tray.hpp"
#include "shell/types.hpp"

namespace gtk::tray {

// Main thread only.
class Trays {
 public:
  // Every tray's clicks go to these (menu_server.hpp, sni_tray.hpp).
  Trays(SniTray::MenuCallback on_menu, SniTray::IconCallback on_icon);

  // `app_name`: what tray hosts list the icon by.
  core::Status create(const shell::TraySpec& spec, const std::string& app_name);
  bool has(std::string_view id) const { return trays_.contains(id); }
  core::Status set_title(std::string_view id, const std::optional<std::string>& title);
  core::Status set_tooltip(std::string_view id, std::string_view tooltip);
  core::Status set_item_enabled(std::string_view item_id, bool enabled);
  core::Status set_item_text(std::string_view item_id, std::string_view text);
  void remove_all() { trays_.clear(); }

  // The menu item whose key (as the menu shows it) this key press is, if any.
  std::optional<std::string> item_for_key(const GdkEventKey& event) const;

 private:
  SniTray::MenuCallback on_menu_;
  SniTray::IconCallback on_icon_;
  std::map<std::string, std::unique_ptr<SniTray>, std::less<>> trays_;
};

}  // namespace gtk::tray
