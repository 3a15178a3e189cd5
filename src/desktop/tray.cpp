/*
 * Builds the tray icon and its menu, routes their clicks to the main window or to restart and
 * exit, and keeps the tray's title and tooltip in step with the badge count and update readiness.
 * build_tray_menu creates the items, and build_tray hands their specs and the two event handlers
 * to the shell. refresh_tray later rereads the Updates state to redraw the title and tooltip. The
 * restart item is created disabled and is also kept on its own in TrayMenu so that setup can pass
 * it to the update code.
 */
#include "desktop/tray.hpp"

#include "core/fatal.hpp"
#include "desktop/main_window.hpp"
#include "desktop/window_forward.hpp"
#include "updates/state.hpp"

namespace quelto_lib {

// The item starts disabled; its id "restart" is the one on_tray_menu_event maps to app.restart().
core::Result<shell::MenuItemHandle> new_restart_item(const shell::AppHandle& app, std::string text) {
  return app.new_menu_item("restart", std::move(text), std::nullopt, /*enabled=*/false);
}

core::Result<TrayMenu> build_tray_menu(const shell::AppHandle& app) {
  struct Plain {
    const char* id;
    const char* text;
    std::optional<std::string> accelerator;
  };
  const Plain plain[] = {
      {"open", "Open Quelto", std::nullopt},
      {"ask", "Ask Quelto\xE2\x80\xA6", "Cmd+Shift+B"},
      {"approvals", "Waiting on you", std::nullopt},
      {"health", "Health", std::nullopt},
  };
  // The first item that fails aborts the whole menu and passes the shell's error up.
  std::vector<shell::MenuItemHandle> made;
  for (const Plain& p : plain) {
    auto item = app.new_menu_item(p.id, p.text, p.accelerator);
    if (!item) return std::unexpected(item.error());
    made.push_back(std::move(*item));
  }
  // The restart item shows the package version after the name, e.g. "Quelto 1.4.2".
  auto restart = new_restart_item(app, "Quelto " + app.package_info().package_version.to_string());
  if (!restart) return std::unexpected(restart.error());
  auto quit = app.new_menu_item("quit", "Quit Quelto", "Cmd+Q");
  if (!quit) return std::unexpected(quit.error());
  auto separator1 = app.new_separator();
  if (!separator1) return std::unexpected(separator1.error());
  auto separator2 = app.new_separator();
  if (!separator2) return std::unexpected(separator2.error());

  // made holds open, ask, approvals and health in that order, and the two separators split the
  // list into three sections. The restart handle is stored twice: once in the display list and
  // once on its own.
  TrayMenu menu{{made[0], made[1], *separator1, made[2], made[3], *separator2, *restart, *quit}, *restart};
  return menu;
}

core::Status build_tray(const shell::AppHandle& app, const TrayMenu& menu) {
  shell::TrayBuild tray;
  tray.spec.id = std::string(kTrayId);
  const auto& icon = app.default_window_icon();
  // Without a default window icon the program stops here rather than build an iconless tray.
  if (!icon) core::fatal("app icon");
  tray.spec.icon = icon->to_owned();
  tray.spec.icon_is_template = false;
  tray.spec.tooltip = std::string(kTrayTooltip);
  for (const auto& item : menu.items) tray.spec.menu.push_back(item.spec());
  // A left click does not open the menu; on_tray_icon_event uses it to show the window instead.
  tray.spec.menu_on_left_click = false;
  tray.on_menu_event = on_tray_menu_event;
  tray.on_icon_event = on_tray_icon_event;
  return app.build_tray(std::move(tray));
}

void on_tray_menu_event(const shell::AppHandle& app, const shell::TrayMenuEvent& event) {
  const std::string_view id = event.item_id;
  if (id == "open") {
    show_main_window(app, false);
  } else if (id == "ask") {
    show_main_window(app, true);
  } else if (id == "approvals" || id == "health") {
    // The window is shown first, then the page's hash route is set from the item id, giving
    // #/approvals or #/health.
    show_main_window(app, false);
    if (const auto window = app.get_window(kMainWindowLabel))
      window->eval("location.hash = '#/" + std::string(id) + "'");
  } else if (id == "restart") {
    app.restart();
  } else if (id == "quit") {
    app.exit(0);
  }
}

void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event) {
  // Only the left button's release shows the window; presses and other buttons are ignored.
  const auto* click = std::get_if<shell::TrayClick>(&event.kind);
  if (click != nullptr && click->button == shell::MouseButton::left && click->state == shell::MouseButtonState::up)
    show_main_window(app, false);
}

// With (0, false) there is no title and with (0, true) only the dot. With (7, true) the title is
// "7", a space and the dot, and a count of zero or less never shows a number.
std::optional<std::string> tray_title(std::int64_t badge_count, bool update_ready) {
  constexpr std::string_view dot = "\xE2\x80\xA2";
  if (badge_count <= 0) return update_ready ? std::optional<std::string>(dot) : std::nullopt;
  std::string title = std::to_string(badge_count);
  if (update_ready) title += " " + std::string(dot);
  return title;
}

std::string_view tray_tooltip(bool update_ready) { return update_ready ? kReadyTooltip : kTrayTooltip; }

// The count and the ready flag are read under their separate locks, each held only for its own
// read.
void refresh_tray(const shell::AppHandle& app) {
  Updates* updates = try_updates_state(app);
  if (updates == nullptr) missing_updates_state();
  const std::int64_t count = *updates->badge_count.lock();
  const bool ready = updates->status.lock()->ready_version.has_value();
  const auto tray = app.tray_by_id(kTrayId);
  // Until a tray with kTrayId exists, e.g. before build_tray, the state is read but nothing is
  // drawn. Failures to set the title or tooltip are ignored.
  if (!tray) return;
  (void)tray->set_title(tray_title(count, ready));
  (void)tray->set_tooltip(std::string(tray_tooltip(ready)));
}

}  // namespace quelto_lib
