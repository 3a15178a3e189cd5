// The special schemes and their default ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace url::detail {

// A scheme not in the table keeps these defaults: not special and no default port.
struct SchemeInfo {
  bool special = false;
  std::optional<std::uint16_t> default_port;
};

// Exact, case-sensitive match, so callers pass the lower-cased scheme; "file" is special but has
// no default port.
constexpr SchemeInfo scheme_info(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return {true, 80};
  if (scheme == "https" || scheme == "wss") return {true, 443};
  if (scheme == "ftp") return {true, 21};
  if (scheme == "file") return {true, std::nullopt};
  return {};
}

}  // namespace url::detail
