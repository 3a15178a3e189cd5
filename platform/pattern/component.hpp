// One compiled URL pattern component: a direct matcher for fixed text and "*" wildcards, and
// RE2 for everything else (named groups, regexps, modifiers): linear in the input, and its
// matcher keeps its state on the heap, so neither input length nor pattern shape is a risk.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "pattern/parts.hpp"

namespace re2 {
class RE2;
}

namespace pattern {

class Component {
 public:
  static core::Result<Component> compile(std::string_view pattern, EncodingCallback encode, const PartOptions& options);

  bool matches(std::string_view input) const;
  // A lone "*": callers may skip fetching the input at all.
  bool matches_anything() const { return kind_ == Kind::kAny; }
  bool uses_regex() const { return kind_ == Kind::kRegex; }
  bool has_regexp_groups() const { return has_regexp_groups_; }
  // The component's pattern in the standard's normalised form.
  const std::string& pattern_string() const { return pattern_string_; }

 private:
  enum class Kind { kAny, kExact, kWildcards, kRegex };

  Kind kind_ = Kind::kExact;
  // The direct form: literals_[0] "*" literals_[1] "*" ... literals_[n]; with no star, the
  // input must equal literals_[0].
  std::vector<std::string> literals_;
  bool ignore_case_ = false;
  bool has_regexp_groups_ = false;
  std::string pattern_string_;
  std::shared_ptr<const re2::RE2> regex_;  // set when the direct form cannot express the parts
};

// True when a compiled protocol component matches any special scheme (http, https, ws, wss,
// ftp, file): such patterns get hierarchical paths and special hosts.
bool matches_special_scheme(const Component& protocol);

}  // namespace pattern
