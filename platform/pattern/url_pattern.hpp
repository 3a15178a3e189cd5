// URL patterns after the WHATWG URL Pattern standard, compiled once and matched against URLs:
// the origin side of the command bridge's grant table.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "pattern/component.hpp"
#include "pattern/init.hpp"
#include "shell/access_control.hpp"
#include "url/url.hpp"

namespace pattern {

struct UrlPatternOptions {
  bool ignore_case = false;  // for pathname, search and hash
};

class UrlPattern final : public shell::OriginPattern {
 public:
  // A constructor string such as "https://*.example.com/app/*". It must name a protocol: there
  // is no base URL to resolve a relative pattern against.
  static core::Result<std::shared_ptr<const UrlPattern>> compile(std::string_view constructor_string,
                                                                 const UrlPatternOptions& options = {});
  // Components given one by one; unset ones match anything.
  static core::Result<std::shared_ptr<const UrlPattern>> compile(const UrlPatternInit& init,
                                                                 const UrlPatternOptions& options = {});
  // The grant table's reading of a constructor string: an unwritten or empty search or hash,
  // and an unwritten, empty or "/" pathname, match anything. "https://example.com" then
  // allows every page of that origin.
  static core::Result<std::shared_ptr<const UrlPattern>> compile_grant_origin(std::string_view constructor_string);

  const std::string& source() const override { return source_; }
  // Parses `url` (absolute) and matches each component; false when it does not parse.
  bool matches(std::string_view url) const override;
  bool matches(const url::Url& url) const override;

  // Each component's pattern after defaults were filled in, in the standard's normalised form.
  const UrlPatternInit& components() const { return components_; }
  bool has_regexp_groups() const;

 private:
  enum Index { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash, kCount };

  UrlPattern() = default;
  static core::Result<std::shared_ptr<const UrlPattern>> create(UrlPatternInit init, const UrlPatternOptions& options,
                                                                std::string source);

  std::string source_;
  UrlPatternInit components_;
  std::array<Component, kCount> parts_;
};

}  // namespace pattern
