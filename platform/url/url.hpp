// URL parsing after the WHATWG URL standard: absolute URLs, special and non-special schemes,
// hosts lower-cased and internationalised names in their ASCII form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace url {

class Url {
 public:
  // Parses an absolute URL; the error text describes what is wrong ("relative URL without a
  // base", "empty host", "invalid port number", ...).
  static core::Result<Url> parse(std::string_view input);
  // Parses `input` against `base`.
  static core::Result<Url> parse(std::string_view input, const Url& base);

  const std::string& href() const { return href_; }  // the serialised URL
  std::string_view scheme() const;                   // lower case, without ":"
  std::string_view username() const;
  std::string_view password() const;
  // The serialised host ("example.com", "127.0.0.1", "[::1]"); nothing when the URL has none.
  std::optional<std::string_view> host() const;
  std::optional<std::uint16_t> port() const;  // nothing for the scheme's default port
  std::string_view pathname() const;
  std::optional<std::string_view> query() const;     // without "?"
  std::optional<std::string_view> fragment() const;  // without "#"
  std::string_view search() const;                   // "?query", or "" when the query is absent or empty
  std::string_view hash() const;                     // "#fragment", or "" when the fragment is absent or empty
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const;
  // "scheme://host[:port]" for http(s), ws(s) and ftp, and for blob: addresses made under http(s);
  // "null" otherwise.
  std::string origin() const;

 private:
  // href_ = scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path ["?" query] ["#" fragment]
  std::string href_;
  // Offsets into href_; without a host the authority offsets all equal scheme_end_ + 1.
  std::uint32_t scheme_end_ = 0;  // position of ':'
  std::uint32_t username_begin_ = 0, username_end_ = 0;
  std::uint32_t password_end_ = 0;  // == username_end_ when there is no password
  std::uint32_t host_begin_ = 0, host_end_ = 0;
  std::optional<std::uint16_t> port_;
  std::uint32_t path_begin_ = 0, path_end_ = 0;
  std::optional<std::uint32_t> query_begin_, fragment_begin_;  // positions of '?' and '#'
  bool has_host_ = false;
  bool opaque_path_ = false;
  friend class Parser;
};

}  // namespace url
