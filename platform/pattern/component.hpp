// One compiled URL pattern component: a direct matcher for fixed text and "*" wildcards, and
// std::regex for everything else (named groups, regexps, modifiers).
#pragma once

#include <cstddef>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "pattern/parts.hpp"

namespace pattern {

class Component {
 public:
  // Components longer than this are refused where std::regex would match them: its matcher
  // recurses once per input character and would exhaust the stack on long input.
  static constexpr std::size_t kMaxRegexInput = 2048;

  static core::Result<Component> compile(std::string_view pattern, EncodingCallback encode, const PartOptions& options);

  bool matches(std::string_view input) const;
  // A lone "*": callers may skip fetching the input at all.
  bool matches_anything() const { return kind_ == Kind::kAny; }
  bool uses_regex() const { return kind_ == Kind::kRegex; }
  bool has_regexp_groups() const { return has_regexp_groups_; }

 private:
  enum class Kind { kAny, kExact, kWildcards, kRegex };

  Kind kind_ = Kind::kExact;
  // The direct form: literals_[0] "*" literals_[1] "*" ... literals_[n]; with no star, the
  // input must equal literals_[0].
  std::vector<std::string> literals_;
  bool ignore_case_ = false;
  bool has_regexp_groups_ = false;
  std::shared_ptr<const std::regex> regex_;  // set when the direct form cannot express the parts
};

// True when a compiled protocol component matches any special scheme (http, https, ws, wss,
// ftp, file): such patterns get hierarchical paths and special hosts.
bool matches_special_scheme(const Component& protocol);

}  // namespace pattern
