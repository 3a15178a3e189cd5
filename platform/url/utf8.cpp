// UTF-8 validation and repair for URL input.
#include "url/utf8.hpp"

namespace url::detail {

namespace {

// How many bytes of a sequence are well-formed so far (at least 1): the maximal subpart.
std::size_t valid_prefix(std::string_view s, std::size_t& total) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  total = 0;
  // lo and hi narrow only the second byte's range, ruling out overlong forms (E0, F0), surrogates
  // (ED) and values above U+10FFFF (F4); every later byte resets to 80..BF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 < 0x80) return total = 1;
  if (b0 >= 0xC2 && b0 <= 0xDF)
    total = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    total = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    total = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5..FF and stray continuation bytes form a one-byte subpart with total still 0, so
    // callers see n != total.
    return 1;
  }
  std::size_t n = 1;
  while (n < total && n < s.size()) {
    const auto b = static_cast<unsigned char>(s[n]);
    if (b < lo || b > hi) break;
    lo = 0x80;
    hi = 0xBF;
    ++n;
  }
  return n;
}

}  // namespace

char32_t decode_utf8(std::string_view s) {
  if (s.empty()) return 0;
  const auto lead = static_cast<unsigned char>(s[0]);
  // The length comes from the lead byte alone, without checks. For E2 82 AC this gives 0x02, then
  // 0x82, then 0x20AC.
  const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? lead : lead & (0x3F >> (len - 1));
  for (std::size_t i = 1; i < len && i < s.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

std::size_t utf8_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t total = 0;
  const std::size_t n = valid_prefix(s, total);
  // A truncated or broken sequence gives 0 rather than its subpart length.
  return n == total ? n : 0;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence_length(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_utf8_replacing_errors(std::string_view s, std::string& out) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t total = 0;
    const std::size_t n = valid_prefix(s.substr(i), total);
    if (n == total)
      out.append(s.substr(i, n));
    else
      out += "\xEF\xBF\xBD";
    // Advancing by the subpart, not the full length, lets the byte that broke a sequence start the
    // next one: E2 82 41 gives one U+FFFD and then 'A'.
    i += n;
  }
}

}  // namespace url::detail
