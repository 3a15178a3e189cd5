// Host parsing: IPv6 literals, opaque hosts, and domains mapped to ASCII (UTS #46 via ICU) or IPv4.
#include "url/host.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>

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

bool has_ace_label(std::string_view domain) {
  for (std::size_t begin = 0; begin <= domain.size();) {
    const std::size_t end = std::min(domain.find('.', begin), domain.size());
    const std::string_view label = domain.substr(begin, end - begin);
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
        label[3] == '-')
      return true;
    begin = end + 1;
  }
  return false;
}

bool is_ascii(std::string_view text) {
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

// UTS #46 processing as browsers do it: non-transitional, with the bidi and joiner checks, and
// without the STD3 rules, the hyphen rules or the DNS length limits.
const UIDNA* uts46() {
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                    &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

// The errors of the checks that URL parsing turns off.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Appends the ASCII form of `domain`. An ASCII name without "xn--" labels only needs
// lower-casing, which is all the mapping would do to it.
bool append_ascii_domain(std::string_view domain, std::string& out) {
  if (is_ascii(domain) && !has_ace_label(domain)) {
    const std::size_t from = out.size();
    out.append(domain);
    for (std::size_t i = from; i < out.size(); ++i) out[i] = to_lower(out[i]);
    return true;
  }
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4 - 64)) return false;
  const std::size_t from = out.size();
  std::int32_t capacity = static_cast<std::int32_t>(domain.size()) * 4 + 64;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(from + static_cast<std::size_t>(capacity));
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                                       out.data() + from, capacity, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      capacity = length;
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) break;
    out.resize(from + static_cast<std::size_t>(length));
    return true;
  }
  out.resize(from);
  return false;
}

core::Status append_domain(std::string_view domain, std::string& out) {
  const std::size_t begin = out.size();
  if (!append_ascii_domain(domain, out)) return core::error("invalid international domain name");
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
