// The tray icon, its menu, the handlers of both, and the title/tooltip that follow the badge
// count and a ready update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace quelto_lib {

inline constexpr std::string_view kTrayId = "quelto";
inline constexpr std::string_view kTrayTooltip = "Quelto";
inline constexpr std::string_view kReadyTooltip = "Quelto \xC2\xB7 update ready, restart to use it";

struct TrayMenu {
  std::vector<shell::MenuItemHandle> items;  // display order, separators included
  shell::MenuItemHandle restart;
};

core::Result<shell::MenuItemHandle> new_restart_item(const shell::AppHandle& app, std::string text);
// The items and the menu, in the order setup makes them.
core::Result<TrayMenu> build_tray_menu(const shell::AppHandle& app);
// The tray icon with the menu; stops the program when the app has no window icon.
core::Status build_tray(const shell::AppHandle& app, const TrayMenu& menu);

void on_tray_menu_event(const shell::AppHandle& app, const shell::TrayMenuEvent& event);
void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event);

std::optional<std::string> tray_title(std::int64_t badge_count, bool update_ready);
std::string_view tray_tooltip(bool update_ready);
void refresh_tray(const shell::AppHandle& app);

}  // namespace quelto_lib
