/*
 * Reacts to the system-wide hot key and looks up the service that registers it. The main window
 * comes forward on the desk only on a press whose id, modifiers and key all equal the desk
 * shortcut, so releases and other keys do nothing.
 */
#include "desktop/hot_key.hpp"

#include "core/fatal.hpp"
#include "desktop/window_forward.hpp"

namespace quelto_lib {

void on_global_shortcut(const shell::HotKey& desk, const shell::AppHandle& app, const shell::HotKey& key,
                        shell::HotKeyState state) {
  if (key.id == desk.id && key.modifiers == desk.modifiers && key.key == desk.key &&
      state == shell::HotKeyState::pressed)
    show_main_window(app, true);
}

// A missing registrar stops the program rather than yielding a null reference.
const plugins::GlobalShortcutManager& global_shortcut_manager(const shell::AppHandle& app) {
  const auto* manager = app.try_state<plugins::GlobalShortcutManager>();
  if (manager == nullptr) core::fatal("state() called before manage() for plugins::GlobalShortcutManager");
  return *manager;
}

}  // namespace quelto_lib
