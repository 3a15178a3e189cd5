// Semantic versions: major.minor.patch with optional pre-release and build metadata.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace shell {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release identifiers after "-", empty when none
  std::string build;  // build metadata after "+", empty when none

  static core::Result<Version> parse(std::string_view text);
  std::string to_string() const;

  // Precedence by major, minor, patch and pre-release; when those tie, build metadata decides so
  // that the order is total (an absent build sorts first, then identifiers as for pre-releases).
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

}  // namespace shell
