// Encoders for fixed pattern text, built on the URL parser's own percent-encode sets and host
// parser so a pattern and a parsed URL agree byte for byte.
#include "pattern/canonicalize.hpp"

#include <charconv>

#include "url/encode.hpp"
#include "url/host.hpp"
#include "url/url.hpp"

namespace pattern {

namespace {

using url::detail::EncodeSet;

bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// The URL parser drops tabs and newlines anywhere in its input.
std::string strip_tabs_and_newlines(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value)
    if (!is_tab_or_newline(c)) out += c;
  return out;
}

std::string encode(std::string_view value, const EncodeSet& set) {
  std::string out;
  out.reserve(value.size());
  url::detail::append_encoded(out, value, set);
  return out;
}

using url::detail::is_forbidden_host_char;

bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

core::Result<std::string> invalid(std::string_view what, std::string_view value) {
  return core::error("invalid " + std::string(what) + " '" + std::string(value) + "'");
}

}  // namespace

core::Result<std::string> canonicalize_protocol(std::string_view value) {
  // A scheme: a letter, then letters, digits, "+", "-" or "."; compared in lower case.
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool alpha = url::detail::is_ascii_alpha(c);
    if (!alpha && (i == 0 || !(url::detail::is_ascii_digit(c) || c == '+' || c == '-' || c == '.')))
      return invalid("protocol", value);
    out += url::detail::to_lower(c);
  }
  return out;
}

core::Result<std::string> canonicalize_username(std::string_view value) {
  return encode(value, url::detail::kUserinfoSet);
}

core::Result<std::string> canonicalize_password(std::string_view value) {
  return encode(value, url::detail::kUserinfoSet);
}

// The URL parser ends a host at these, and so does a hostname given as a component.
std::string host_up_to_its_end(std::string_view value, bool special) {
  std::string out = strip_tabs_and_newlines(value);
  const std::size_t end = out.find_first_of(special ? std::string_view("/?#\\") : std::string_view("/?#"));
  if (end != std::string::npos) out.resize(end);
  return out;
}

core::Result<std::string> canonicalize_special_hostname(std::string_view value) {
  const std::string stripped = host_up_to_its_end(value, true);
  bool plain = true;
  for (char ch : stripped) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c == '%') {
      plain = false;
    } else if (is_forbidden_domain_char(c)) {
      return invalid("hostname", value);
    }
  }
  if (plain) {
    // Pieces such as ".example.com" around a wildcard are not whole hosts, so they skip the
    // host parser (which would read "10.0.0." as an IPv4 address) and are only lower-cased.
    std::string out = stripped;
    for (char& c : out) c = url::detail::to_lower(c);
    return out;
  }
  std::string out;
  if (auto s = url::detail::append_host(stripped, true, out); !s)
    return core::error("invalid hostname '" + std::string(value) + "': " + s.error());
  return out;
}

core::Result<std::string> canonicalize_opaque_hostname(std::string_view value) {
  const std::string stripped = host_up_to_its_end(value, false);
  for (char c : stripped)
    if (is_forbidden_host_char(static_cast<unsigned char>(c))) return invalid("hostname", value);
  return encode(stripped, url::detail::kC0ControlSet);
}

core::Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (!url::detail::is_ascii_hex(c) && c != '[' && c != ']' && c != ':') return invalid("IPv6 hostname", value);
    out += url::detail::to_lower(c);
  }
  return out;
}

core::Result<std::string> canonicalize_port(std::string_view value) {
  // The URL parser's port state reads the leading digits and stops at the first other
  // character ("80 " is 80). A value that starts with no digit is refused: the parser would
  // read it as no port at all, which no pattern means to say.
  const std::string stripped = strip_tabs_and_newlines(value);
  if (stripped.empty()) return std::string();
  std::size_t digits = 0;
  while (digits < stripped.size() && url::detail::is_ascii_digit(stripped[digits])) ++digits;
  if (digits == 0) return invalid("port", value);
  unsigned port = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    port = port * 10 + static_cast<unsigned>(stripped[i] - '0');
    if (port > 65535) return invalid("port", value);
  }
  return std::to_string(port);
}

core::Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // Pieces of a path need not start with "/": give them one plus a guard character (so a
  // leading "." is not taken for a dot segment), and drop both afterwards.
  const bool leading_slash = value[0] == '/';
  std::string input = leading_slash ? "a://h" : "a://h/-";
  // The parser would end the path at "?" or "#" and trim outer spaces; here they are path text.
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_tab_or_newline(ch)) continue;
    if (c <= 0x20 || c == 0x7F || c == '?' || c == '#')
      url::detail::append_escaped(input, c);
    else
      input += ch;
  }
  auto parsed = url::Url::parse(input);
  if (!parsed) return core::error("invalid pathname '" + std::string(value) + "': " + parsed.error());
  std::string_view path = parsed->pathname();
  if (!leading_slash) path.remove_prefix(std::min<std::size_t>(2, path.size()));
  return std::string(path);
}

core::Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  return encode(strip_tabs_and_newlines(value), url::detail::kC0ControlSet);
}

core::Result<std::string> canonicalize_search(std::string_view value) {
  return encode(strip_tabs_and_newlines(value), url::detail::kQuerySet);
}

core::Result<std::string> canonicalize_hash(std::string_view value) {
  return encode(strip_tabs_and_newlines(value), url::detail::kFragmentSet);
}

bool hostname_is_ipv6(std::string_view p) {
  if (p.size() < 2) return false;
  return p[0] == '[' || ((p[0] == '{' || p[0] == '\\') && p[1] == '[');
}

}  // namespace pattern
