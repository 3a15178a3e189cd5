/*
 * Brings the main window forward for the tray, the hot key, second launches and app events, and
 * turns its close button into hiding. show_main_window shows, unminimizes and focuses the window
 * labelled main, and for the desk it also runs desk_route_script in the page.
 */
#include "desktop/window_forward.hpp"

#include "desktop/main_window.hpp"

namespace quelto_lib {

// Does nothing when the main window does not exist.
void show_main_window(const shell::AppHandle& app, bool focus_desk) {
  const auto window = app.get_window(kMainWindowLabel);
  if (!window) return;
  window->show();
  window->unminimize();
  window->focus();
  if (focus_desk) window->eval(std::string(desk_route_script));
}

void on_second_instance(const shell::AppHandle& app, std::vector<std::string> /*args*/, std::string /*cwd*/) {
  show_main_window(app, false);
}

void on_run_event(const shell::AppHandle& app, const shell::RunEvent& event) {
  if (const auto* window_event = std::get_if<shell::WindowEvent>(&event)) {
    const auto* close = std::get_if<shell::CloseRequest>(&window_event->kind);
    if (close == nullptr || window_event->label != kMainWindowLabel) return;
    // Closing the main window is cancelled and the window is hidden, so the window and its page
    // stay alive. Close requests for other labels return above and go through.
    close->prevent_close();
    if (const auto window = app.get_window(kMainWindowLabel)) window->hide();
  } else if (std::holds_alternative<shell::ReopenEvent>(event) ||
             std::holds_alternative<shell::NotificationClicked>(event)) {
    // A click on one of our notifications brings the app forward, as the system does on macOS.
    show_main_window(app, false);
  }
}

}  // namespace quelto_lib
