#include "shell/call_body.hpp"

#include <cstring>

namespace shell {

namespace {

// Whether no array or object in `text` opens deeper than `limit`. Brackets inside strings don't
// count; the text need not be valid JSON (the parser says so afterwards).
bool nesting_within(std::span<const std::uint8_t> text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

core::Result<nlohmann::json> parse_call_json(std::span<const std::uint8_t> body) {
  if (!nesting_within(body, kMaxJsonDepth)) return core::error("JSON body nested too deeply");
  // The parser takes a NUL byte for the end of its input; valid JSON never holds one unescaped.
  if (!body.empty() && std::memchr(body.data(), 0, body.size()) != nullptr) return core::error("invalid JSON body");
  auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded()) return core::error("invalid JSON body");
  return parsed;
}

}  // namespace shell
