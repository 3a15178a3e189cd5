/*
 * Converts between the label-to-state map and its JSON text. Parsing rejects the whole text if any
 * entry is not an object, lacks one of its ten members, or holds a non-integer or out-of-range
 * number, so a loaded map never mixes defaults with saved values. Serialising writes each entry's
 * members in a fixed order through ordered_json, and core::json_text renders the tree with an
 * indent of 2.
 */
#include "window_state/saved_state.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/json_text.hpp"

namespace window_state {

namespace {

using nlohmann::json;

// Only integer JSON numbers count: 800.0 is as wrong for a pixel count as "800".
template <class Int>
bool read_int(const json& entry, const char* name, Int& out) {
  const auto it = entry.find(name);
  if (it == entry.end()) return false;
  constexpr auto lo = static_cast<std::int64_t>(std::numeric_limits<Int>::min());
  constexpr auto hi = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
  // nlohmann stores non-negative integers as unsigned, so they are checked here: 4294967296 fails
  // for a uint32_t width, while 4294967295 passes.
  if (it->is_number_unsigned()) {
    const auto value = it->template get<std::uint64_t>();
    if (value > hi) return false;
    out = static_cast<Int>(value);
    return true;
  }
  if (it->is_number_integer()) {
    const auto value = it->template get<std::int64_t>();
    // Negative values land here: for uint32_t lo is 0, so -1 fails, and for int32_t -2147483649
    // fails the lo check.
    if (value < lo || (value > 0 && static_cast<std::uint64_t>(value) > hi)) return false;
    out = static_cast<Int>(value);
    return true;
  }
  return false;
}

bool read_bool(const json& entry, const char* name, bool& out) {
  const auto it = entry.find(name);
  if (it == entry.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

std::optional<SavedWindowState> read_entry(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  SavedWindowState s;
  // The chain stops at the first missing or mistyped member, and the whole entry is dropped.
  const bool complete = read_int(entry, "width", s.width) && read_int(entry, "height", s.height) &&
                        read_int(entry, "x", s.x) && read_int(entry, "y", s.y) && read_int(entry, "prev_x", s.prev_x) &&
                        read_int(entry, "prev_y", s.prev_y) && read_bool(entry, "maximized", s.maximized) &&
                        read_bool(entry, "visible", s.visible) && read_bool(entry, "decorated", s.decorated) &&
                        read_bool(entry, "fullscreen", s.fullscreen);
  if (!complete) return std::nullopt;
  return s;
}

}  // namespace

std::optional<SavedStates> parse_saved_states(std::string_view text) {
  // The parser takes a NUL byte for the end of its input: "{...}\0junk" is no state file.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    const json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, bad syntax gives a discarded value instead of a throw; the catch covers
    // exceptions from the later reads.
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    SavedStates states;
    for (const auto& [label, value] : root.items()) {
      auto state = read_entry(value);
      // One bad entry rejects the whole text instead of skipping that label.
      if (!state) return std::nullopt;
      states.insert_or_assign(label, *state);
    }
    return states;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::string serialize_saved_states(const SavedStates& states) {
  // ordered_json keeps insertion order, so the members come out as written below, while the labels
  // follow the map's sorted order.
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  for (const auto& [label, s] : states) {
    nlohmann::ordered_json entry;
    entry["width"] = s.width;
    entry["height"] = s.height;
    entry["x"] = s.x;
    entry["y"] = s.y;
    entry["prev_x"] = s.prev_x;
    entry["prev_y"] = s.prev_y;
    entry["maximized"] = s.maximized;
    entry["visible"] = s.visible;
    entry["decorated"] = s.decorated;
    entry["fullscreen"] = s.fullscreen;
    root[label] = std::move(entry);
  }
  // Labels come from our own windows; a stray invalid byte must not stop the save.
  return core::json_text(root, 2);
}

}  // namespace window_state
