// The saved geometry of each window, and its on-disk JSON form.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace window_state {

// Which parts of a window's state are restored and saved.
namespace state_flags {
inline constexpr std::uint32_t size = 1;
inline constexpr std::uint32_t position = 2;
inline constexpr std::uint32_t maximized = 4;
inline constexpr std::uint32_t visible = 8;
inline constexpr std::uint32_t decorations = 16;
inline constexpr std::uint32_t fullscreen = 32;
inline constexpr std::uint32_t all = 63;
}  // namespace state_flags

// Physical pixels: inner size, outer position, and the position before the last move (a
// maximised window is restored there, not at the corner it was maximised into).
struct SavedWindowState {
  std::uint32_t width = 0, height = 0;
  std::int32_t x = 0, y = 0;
  std::int32_t prev_x = 0, prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const SavedWindowState&, const SavedWindowState&) = default;
};

using SavedStates = std::map<std::string, SavedWindowState, std::less<>>;

// Nothing unless the whole text is valid: an object of complete entries, every number an integer
// in its 32-bit range. Unknown members are ignored.
std::optional<SavedStates> parse_saved_states(std::string_view text);

// Pretty JSON, two blanks per level, members in a fixed order.
std::string serialize_saved_states(const SavedStates& states);

}  // namespace window_state
