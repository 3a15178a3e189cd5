// What the bridge accepts as the body of a page call: a size cap, and JSON arguments read with a
// limit on their nesting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace shell {

// A page call's arguments are small; anything larger is refused unread.
inline constexpr std::size_t kMaxCallBody = 1024 * 1024;
// Deeper JSON is refused before it is parsed.
inline constexpr std::size_t kMaxJsonDepth = 128;
// Bodies up to this size are read and parsed on the main thread; the rest of a larger one is read
// and parsed on a worker, so no call costs the main thread long, whatever its body.
inline constexpr std::size_t kInlineParseMax = 16 * 1024;

// The call's JSON arguments; "JSON body nested too deeply" or "invalid JSON body" otherwise.
core::Result<nlohmann::json> parse_call_json(std::span<const std::uint8_t> body);

}  // namespace shell
