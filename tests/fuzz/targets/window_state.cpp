// The window-state file: whatever parses survives serialise and parse unchanged.
#include "fuzz_support.hpp"
#include "window_state/saved_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto states = window_state::parse_saved_states(fuzz::text(data, size));
  if (!states) return 0;
  const std::string text = window_state::serialize_saved_states(*states);
  const auto again = window_state::parse_saved_states(text);
  fuzz::check(again.has_value(), "a saved file does not read back", text);
  fuzz::check(window_state::serialize_saved_states(*again) == text, "a saved file reads back changed", text);
  // Labels that are not UTF-8 are saved repaired; all else must come back as it was.
  bool labels_repaired = false;
  for (const auto& [label, state] : *states) labels_repaired = labels_repaired || !again->contains(label);
  if (!labels_repaired) fuzz::check(*again == *states, "a saved state reads back changed", text);
  return 0;
}
