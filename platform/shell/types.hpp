// Plain values exchanged between the shell, its backends and the program.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/context.hpp"

namespace shell {

// The shell serves its embedded pages under its own scheme at this host.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kLocalAssetHost = "localhost";
// Page-to-shell calls go to this scheme.
inline constexpr std::string_view kIpcScheme = "ipc";

enum class NewWindowAnswer { allow, deny };

struct WindowFeatures {
  std::optional<int> x, y, width, height;
};

struct WindowSpec {
  std::string label;
  std::string url;  // external address loaded from the network
  std::string title;
  double width = 800, height = 600;          // logical units
  std::optional<double> min_width, min_height;
  bool transparent_title_bar = false;        // macOS: title bar drawn over the content
  bool hidden_title = false;
  // Called on the main thread before each navigation of the top page or any frame.
  std::function<bool(std::string_view url)> on_navigation;
  // Called on the main thread when a page asks for a new window.
  std::function<NewWindowAnswer(std::string_view url, WindowFeatures)> on_new_window;
  // Called on the main thread when the page's web process has ended: the address to load again,
  // given the one the page was showing. Unset: the window's first address.
  std::function<std::string(std::string_view shown)> reload_address;
};

struct Position {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};
struct Size {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Window geometry in physical pixels.
struct WindowGeometry {
  Position outer_position;
  Size inner_size;
  bool maximized = false, minimized = false, fullscreen = false, visible = false, decorated = true;
};

struct MenuItemSpec {
  enum class Kind { item, separator } kind = Kind::item;
  std::string id;
  std::string text;
  std::optional<std::string> accelerator;
  bool enabled = true;
};

struct TraySpec {
  std::string id;
  std::optional<IconImage> icon;
  bool icon_is_template = false;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::vector<MenuItemSpec> menu;
  bool menu_on_left_click = true;
};

enum class MouseButton { left, right, middle };
enum class MouseButtonState { up, down };

struct TrayClick {
  MouseButton button = MouseButton::left;
  MouseButtonState state = MouseButtonState::up;
};
struct TrayDoubleClick {
  MouseButton button = MouseButton::left;
};
struct TrayEnter {};
struct TrayMove {};
struct TrayLeave {};

struct TrayIconEvent {
  std::string tray_id;
  Position pointer;
  std::variant<TrayClick, TrayDoubleClick, TrayEnter, TrayMove, TrayLeave> kind;
};

struct TrayMenuEvent {
  std::string item_id;
};

// The user chose one of the program's notifications (clicked it).
struct NotificationClicked {};

// Hot keys: modifier bits and key codes as the hot-key service numbers them.
namespace modifiers {
inline constexpr std::uint32_t shift = 0x200;
inline constexpr std::uint32_t control = 0x400;
inline constexpr std::uint32_t alt = 0x800;
inline constexpr std::uint32_t super = 0x2000;
}  // namespace modifiers

struct HotKey {
  std::uint32_t modifiers = 0;
  std::uint8_t key = 0;
  std::uint32_t id = 0;

  static constexpr HotKey make(std::uint32_t mods, std::uint8_t code) {
    return HotKey{mods, code, (mods << 16) | code};
  }
  friend bool operator==(const HotKey&, const HotKey&) = default;
};

enum class HotKeyState { pressed, released };

struct HotKeyEvent {
  std::uint32_t id = 0;
  HotKeyState state = HotKeyState::pressed;
};

}  // namespace shell
