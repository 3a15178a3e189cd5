// The system-wide hot key Cmd+Shift+B that brings the window forward at the desk.
#pragma once

#include "plugins/global_shortcut.hpp"
#include "shell/app.hpp"

namespace quelto_lib {

inline constexpr std::uint8_t kKeyB = 20;  // KeyB in the hot-key service's key enumeration

// Command (Super) and Shift with the key B; its identifier is 0x22000014.
constexpr shell::HotKey desk_shortcut() {
  return shell::HotKey::make(shell::modifiers::super | shell::modifiers::shift, kKeyB);
}

void on_global_shortcut(const shell::HotKey& desk, const shell::AppHandle& app, const shell::HotKey& key,
                        shell::HotKeyState state);

// The hot-key service's registrar; stops the program when the service is not installed.
const plugins::GlobalShortcutManager& global_shortcut_manager(const shell::AppHandle& app);

}  // namespace quelto_lib
