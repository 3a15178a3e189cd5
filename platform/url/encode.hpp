// Percent-encoding sets and helpers shared by the URL parser and the host parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace url::detail {

// A set of ASCII bytes to escape; bytes from 0x80 up are always escaped.
struct EncodeSet {
  std::uint64_t low = 0, high = 0;  // bits for 0x00-0x3F and 0x40-0x7F

  constexpr EncodeSet with(std::string_view chars) const {
    EncodeSet s = *this;
    for (char ch : chars) s.add(static_cast<unsigned char>(ch));
    return s;
  }
  constexpr void add(unsigned char c) {
    if (c < 64)
      low |= std::uint64_t{1} << c;
    else if (c < 128)
      high |= std::uint64_t{1} << (c - 64);
  }
  constexpr bool contains(unsigned char c) const {
    if (c < 64) return (low >> c) & 1;
    if (c < 128) return (high >> (c - 64)) & 1;
    return true;
  }
};

constexpr EncodeSet make_c0_control_set() {
  EncodeSet s;
  for (unsigned c = 0; c < 0x20; ++c) s.add(static_cast<unsigned char>(c));
  s.add(0x7F);
  return s;
}

inline constexpr EncodeSet kC0ControlSet = make_c0_control_set();
inline constexpr EncodeSet kFragmentSet = kC0ControlSet.with(" \"<>`");
inline constexpr EncodeSet kQuerySet = kC0ControlSet.with(" \"#<>");
inline constexpr EncodeSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr EncodeSet kPathSet = kQuerySet.with("?^`{}");
inline constexpr EncodeSet kUserinfoSet = kPathSet.with("/:;=@[\\]|");

inline void append_escaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// Appends one byte of UTF-8 input, escaped when the set holds it.
inline void append_encoded(std::string& out, char ch, const EncodeSet& set) {
  const auto c = static_cast<unsigned char>(ch);
  if (set.contains(c))
    append_escaped(out, c);
  else
    out += ch;
}

inline void append_encoded(std::string& out, std::string_view text, const EncodeSet& set) {
  // Copy stretches that need no escaping in one go.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!set.contains(c)) continue;
    out.append(text, plain, i - plain);
    append_escaped(out, c);
    plain = i + 1;
  }
  out.append(text, plain);
}

constexpr bool is_ascii_alpha(int c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
constexpr bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}
constexpr int hex_value(int c) {
  return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}

}  // namespace url::detail
