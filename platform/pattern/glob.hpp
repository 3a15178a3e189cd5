// Glob patterns for window and web-view labels, matched against the whole label, case-sensitive:
// "*" any run, "?" one character, "[abc]", "[a-z]", "[!a]" (or "[^a]"), "\" escapes the next
// character. A pattern without wildcards matches only the identical label.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "shell/access_control.hpp"

namespace pattern {

class LabelGlob final : public shell::LabelPattern {
 public:
  // Fails on an unterminated "[", a reversed range, a trailing lone "\" or invalid UTF-8.
  static core::Result<std::shared_ptr<const LabelGlob>> compile(std::string_view pattern);

  const std::string& source() const override { return source_; }
  // Allocates nothing; characters are UTF-8 code points (an invalid byte counts as one).
  bool matches(std::string_view label) const override;

 private:
  struct Item {
    enum class Kind : std::uint8_t { kLiteral, kAnyChar, kAnyRun, kClass } kind;
    bool negated = false;
    std::uint32_t begin = 0, end = 0;  // kLiteral: bytes of literals_; kClass: entries of ranges_
  };

  LabelGlob() = default;
  bool match_one(const Item& item, std::string_view label, std::size_t& pos) const;

  std::string source_;
  std::vector<Item> items_;
  std::string literals_;
  std::vector<std::pair<char32_t, char32_t>> ranges_;  // inclusive
};

}  // namespace pattern
