/*
 * Turns a menu item's accelerator text into the key names the menu shows beside the item, with the
 * modifiers first and the key last. The text is split on "+". Each part before the last must be a
 * modifier listed in kModifiers. The last part must be a letter or digit, a key named in kKeys, or
 * a function key. Anything unrecognised makes the whole result empty rather than giving a partial
 * shortcut.
 */
#include "gtk/tray/shortcut_keys.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <glib.h>

namespace gtk::tray {
namespace {

// Only ASCII letters change and other bytes are kept, so names compare case-insensitively against
// the lower-case tables.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  return out;
}

}  // namespace

std::vector<std::string> shortcut_keys(std::string_view accelerator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Splitting "Ctrl++": the "+" at 4 ends "Ctrl", and the "+" at 5 is also the last character, so
  // it becomes the part "+", giving {"Ctrl", "+"}. "Cmd+" leaves an empty last part, which later
  // matches no key.
  while (start <= accelerator.size()) {
    std::size_t plus = accelerator.find('+', start);
    // "Cmd+Plus" style is expected, but a trailing "+" (as in "Ctrl++") means the plus key.
    if (plus == start && plus + 1 == accelerator.size()) plus = std::string_view::npos;
    const std::size_t end = plus == std::string_view::npos ? accelerator.size() : plus;
    parts.emplace_back(accelerator.substr(start, end - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (parts.empty()) return {};

  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kModifiers{{
      {"cmd", "Super"},
      {"command", "Super"},
      {"super", "Super"},
      {"meta", "Super"},
      {"cmdorctrl", "Control"},
      {"commandorcontrol", "Control"},
      {"ctrl", "Control"},
      {"control", "Control"},
      {"alt", "Alt"},
      {"option", "Alt"},
      {"altgr", "Alt"},
      {"shift", "Shift"},
  }};
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kKeys{{
      {"plus", "plus"},
      {"+", "plus"},
      {"space", "space"},
      {"tab", "Tab"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"return", "Return"},
      {"enter", "Return"},
      {"esc", "Escape"},
      {"escape", "Escape"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
      {"-", "minus"},
      {"=", "equal"},
      {",", "comma"},
  }};

  std::vector<std::string> keys;
  // One unknown name before the last part rejects the whole accelerator.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name = lower(parts[i]);
    auto it = std::find_if(kModifiers.begin(), kModifiers.end(), [&](const auto& m) { return m.first == name; });
    if (it == kModifiers.end()) return {};
    keys.emplace_back(it->second);
  }
  const std::string& key = parts.back();
  const std::string name = lower(key);
  // Single letters and digits are kept, lowered: "B" gives "b".
  if (key.size() == 1 && g_ascii_isalnum(key[0])) {
    keys.push_back(name);
  } else if (auto it = std::find_if(kKeys.begin(), kKeys.end(), [&](const auto& k) { return k.first == name; });
             it != kKeys.end()) {
    keys.emplace_back(it->second);
  } else if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' && g_ascii_isdigit(name[1]) &&
             (name.size() == 2 || g_ascii_isdigit(name[2]))) {
    // Function keys are recognised by shape: "f12" passes both digit checks and becomes "F12".
    keys.push_back("F" + name.substr(1));
  } else {
    return {};
  }
  return keys;
}

}  // namespace gtk::tray
