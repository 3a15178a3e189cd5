// Parses one component's pattern text into parts and turns parts into an RE2 regexp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace pattern {

struct Part {
  enum class Type { kFixedText, kRegexp, kSegmentWildcard, kFullWildcard };
  enum class Modifier { kNone, kOptional, kZeroOrMore, kOneOrMore };
  Type type = Type::kFixedText;
  Modifier modifier = Modifier::kNone;
  std::string value;  // fixed text, or the regexp of a kRegexp part
  std::string name;   // group name ("0", "1", ... for unnamed groups)
  std::string prefix, suffix;
};

struct PartOptions {
  char delimiter = 0;  // a ":name" group stops before this byte; 0 for none
  char prefix = 0;     // a group's automatic prefix ("/" in paths); 0 for none
  bool ignore_case = false;
};

inline constexpr PartOptions kDefaultOptions{};
inline constexpr PartOptions kHostnameOptions{'.', 0, false};
inline constexpr PartOptions kPathnameOptions{'/', '/', false};

// Canonicalises a piece of fixed text for its URL component, or says why it cannot be there.
using EncodingCallback = core::Result<std::string> (*)(std::string_view);

core::Result<std::vector<Part>> parse_pattern_string(std::string_view input, const PartOptions& options,
                                                     EncodingCallback encode);

// The anchored regexp source for the parts, in RE2 syntax; regexp groups are read as JavaScript
// reads them, and refused when they are not valid there or RE2 cannot match them.
core::Result<std::string> generate_regexp(const std::vector<Part>& parts, const PartOptions& options);

// The parts written back as a pattern string in the standard's normalised form ("/foo/(.*)" is
// "/foo/*").
std::string generate_pattern_string(const std::vector<Part>& parts, const PartOptions& options);

// Backslash-escapes regexp syntax characters.
void append_regexp_escaped(std::string& out, std::string_view text);

}  // namespace pattern
