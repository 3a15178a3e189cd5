// The pattern text of each URL component, as a constructor string splits it or as given by hand.
#pragma once

#include <optional>
#include <string>

namespace pattern {

struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;

  bool operator==(const UrlPatternInit&) const = default;
};

}  // namespace pattern
