// Host parsing for URLs: domains (ASCII and internationalised), IPv4, IPv6 and opaque hosts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace url::detail {

// Code points no host may contain (opaque hosts; domains forbid a few more).
constexpr bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Parses `input` (the raw text between the authority's "@" and port) and appends the serialised
// host to `out`. `special` selects domain rules; other schemes get an opaque host.
core::Status append_host(std::string_view input, bool special, std::string& out);

// IPv4 in any of its number forms ("127.0.0.1", "0x7f.1", "2130706433").
core::Result<std::uint32_t> parse_ipv4(std::string_view input);
// True when the last label of a domain is a number, so the domain must parse as IPv4.
bool ends_in_number(std::string_view domain);
void append_ipv4(std::uint32_t address, std::string& out);

using Ipv6 = std::array<std::uint16_t, 8>;
// The text between "[" and "]".
core::Result<Ipv6> parse_ipv6(std::string_view input);
void append_ipv6(const Ipv6& address, std::string& out);  // with the brackets

}  // namespace url::detail
