// A menu item's accelerator text as GDK names its keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gtk::tray {

// "Cmd+Shift+B" → {"Super", "Shift", "b"}: modifier names and the key as GDK names it. Empty when the
// text names no key we know, so the menu simply shows no shortcut.
std::vector<std::string> shortcut_keys(std::string_view accelerator);

}  // namespace gtk::tray
