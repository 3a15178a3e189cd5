// Host parsing: IPv6 literals, opaque hosts, and domains mapped to ASCII (IDNA via libidn2) or IPv4.
#include "url/host.hpp"

#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "url/encode.hpp"
#include "url/utf8.hpp"

namespace url::detail {

namespace {

constexpr bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) && is_ascii_hex(input[i + 2])) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

bool is_ascii(std::string_view text) {
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

// Length of a label separator at `i`: "." or one of the ideographic/full-width full stops that
// IDNA treats as dots (U+3002, U+FF0E, U+FF61); 0 otherwise.
std::size_t separator_length(std::string_view s, std::size_t i) {
  if (s[i] == '.') return 1;
  if (i + 2 < s.size()) {
    const auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]),
               c = static_cast<unsigned char>(s[i + 2]);
    if (a == 0xE3 && b == 0x80 && c == 0x82) return 3;                                  // U+3002
    if (a == 0xEF && ((b == 0xBC && c == 0x8E) || (b == 0xBD && c == 0xA1))) return 3;  // U+FF0E, U+FF61
  }
  return 0;
}

// Maps one label through UTS #46 (non-transitional) with libidn2. Plain ASCII labels are only
// lower-cased, which is what the mapping does to them, and skipping libidn2 keeps its stricter
// hyphen rules away from names browsers accept ("-x.example", "ab--c.example").
bool append_ascii_label(std::string_view label, std::string& out) {
  if (is_ascii(label) && !starts_with_ace_prefix(label)) {
    const std::size_t from = out.size();
    out.append(label);
    for (std::size_t i = from; i < out.size(); ++i) out[i] = to_lower(out[i]);
    return true;
  }
  const std::string copy(label);
  char* mapped = nullptr;
  const int rc = idn2_to_ascii_8z(copy.c_str(), &mapped, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  const std::unique_ptr<char, decltype(&std::free)> owner(mapped, &std::free);
  if (rc != IDN2_OK || mapped == nullptr) return false;
  out += mapped;
  return true;
}

core::Status append_domain(std::string_view domain, std::string& out) {
  const std::size_t begin = out.size();
  std::size_t label_begin = 0;
  for (std::size_t i = 0; i <= domain.size();) {
    const std::size_t sep = i < domain.size() ? separator_length(domain, i) : 0;
    if (i < domain.size() && sep == 0) {
      ++i;
      continue;
    }
    if (!append_ascii_label(domain.substr(label_begin, i - label_begin), out)) {
      out.resize(begin);
      return core::error("invalid international domain name");
    }
    if (i == domain.size()) break;
    out += '.';
    i += sep;
    label_begin = i;
  }
  const std::string_view ascii = std::string_view(out).substr(begin);
  if (ascii.empty()) return core::error("invalid international domain name");
  for (char ch : ascii) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(ch))) {
      out.resize(begin);
      return core::error("invalid domain character");
    }
  }
  if (ends_in_number(ascii)) {
    const auto v4 = parse_ipv4(ascii);
    out.resize(begin);
    if (!v4) return core::error(v4.error());
    append_ipv4(*v4, out);
  }
  return {};
}

}  // namespace

core::Status append_host(std::string_view input, bool special, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return core::error("invalid IPv6 address");
    const auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return core::error(v6.error());
    append_ipv6(*v6, out);
    return {};
  }
  if (!special) {
    for (char ch : input) {
      if (is_forbidden_host_char(static_cast<unsigned char>(ch))) return core::error("invalid host character");
    }
    append_encoded(out, input, kC0ControlSet);
    return {};
  }
  // Percent-decoding is rare in hosts; only then does the domain need a copy. The parser hands us
  // valid UTF-8, so only decoded bytes need checking.
  if (input.find('%') == std::string_view::npos) return append_domain(input, out);
  const std::string decoded = percent_decode(input);
  // Bytes that are not UTF-8 decode to U+FFFD, which no domain may hold.
  if (!is_valid_utf8(decoded)) return core::error("invalid international domain name");
  return append_domain(decoded, out);
}

}  // namespace url::detail
