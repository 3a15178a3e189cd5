// IPv4 and IPv6 address parsing and serialisation for URL hosts.
#include <cstdint>
#include <optional>

#include "url/encode.hpp"
#include "url/host.hpp"

namespace url::detail {

namespace {

// Both texts are the only error messages this file returns, so callers cannot tell which part of
// an address was rejected.
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";

// One dotted part: decimal, "0x" hex or "0" octal. Values past 2^32 are clamped: they fail anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  // The `| 0x20` folds 'X' to 'x'. "0x" alone leaves an empty part, so the loop never runs and it
  // reads as 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] | 0x20) == 'x') {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : part) {
    // Each digit is checked against its radix before hex_value converts it, so hex_value only ever
    // sees a valid digit.
    const bool ok = radix == 16 ? is_ascii_hex(ch) : radix == 10 ? is_ascii_digit(ch) : (ch >= '0' && ch <= '7');
    if (!ok) return std::nullopt;
    value = value * radix + static_cast<unsigned>(hex_value(ch));
    // Clamping at 2^40 keeps value * 16 inside 64 bits. Any clamped value is above 2^32, so
    // parse_ipv4 still rejects it.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

}  // namespace

bool ends_in_number(std::string_view domain) {
  // One trailing dot is ignored, so "1.2.3.4." ends in "4". A domain of just "." has no last
  // label.
  if (!domain.empty() && domain.back() == '.') {
    domain.remove_suffix(1);
    if (domain.empty()) return false;
  }
  const auto dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char ch : last) digits = digits && is_ascii_digit(ch);
  // Octal parts are all digits too, so the remaining case is a hex label: "example.0x1f" and even
  // "a.0x" return true.
  if (digits) return true;
  return parse_ipv4_number(last).has_value();
}

core::Result<std::uint32_t> parse_ipv4(std::string_view input) {
  std::uint64_t numbers[4];
  std::size_t count = 0;
  // Only one trailing dot is dropped. A lone "." is kept and then fails as an empty part.
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    const auto dot = input.find('.', start);
    const auto part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A fifth part fails before it is parsed. count is at least 1 after the loop, so numbers[count
    // - 1] below is in range.
    if (count == 4) return core::error(std::string(kInvalidIpv4));
    const auto n = parse_ipv4_number(part);
    if (!n) return core::error(std::string(kInvalidIpv4));
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return core::error(std::string(kInvalidIpv4));
  }
  // The last number fills all remaining bytes: below 2^32 for one part, 2^24 for two, 2^8 for
  // four. For "127.1", the result is 127 << 24 | 1 = 0x7F000001.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return core::error(std::string(kInvalidIpv4));
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

void append_ipv4(std::uint32_t address, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out += '.';
  }
}

core::Result<Ipv6> parse_ipv6(std::string_view input) {
  // Zero-initialised, so the pieces that "::" stands for read as 0.
  Ipv6 address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
  const auto fail = [] { return core::error(std::string(kInvalidIpv6)); };

  // A leading ':' must be "::". Like the inner case at 143, it advances piece, so "::" always
  // stands for at least one zero piece.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail();
    if (at(p) == ':') {
      if (compress) return fail();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits are read. A fifth is left at p and fails at 189.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return fail();
      // The digits just read were the start of a dotted IPv4 number, so p rewinds to reread them
      // as decimal.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return fail();
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return fail();
        }
        if (!is_ascii_digit(at(p))) return fail();
        while (is_ascii_digit(at(p))) {
          const unsigned digit = static_cast<unsigned>(at(p) - '0');
          // A number with a leading zero and more digits, such as "01", fails.
          if (!v4)
            v4 = digit;
          else if (*v4 == 0)
            return fail();
          else
            v4 = *v4 * 10 + digit;
          if (*v4 > 255) return fail();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail();
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ':' at the end, as in "1:", fails.
      if (at(p) == -1) return fail();
    } else if (at(p) != -1) {
      return fail();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // This moves the pieces written after "::" to the end. For "1::2", compress = 2 and piece = 3.
    // address[2] swaps with address[7], giving 1:0:0:0:0:0:0:2.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail();
  }
  return address;
}

void append_ipv6(const Ipv6& address, std::string& out) {
  // Compress the first longest run of two or more zero pieces.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '[';
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // At i == 0, no earlier piece has written a ':', so two are needed. Otherwise, the previous
      // piece's ':' plus one more gives "::". A run reaching the end yields "1::".
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (v >> shift) & 0xF;
      // Leading zero nibbles are dropped, but shift == 0 always writes one digit, so a zero piece
      // prints "0".
      if (nibble != 0 || started || shift == 0) {
        out += kHex[nibble];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
}

}  // namespace url::detail
