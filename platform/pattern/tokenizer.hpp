// Splits URL pattern text into tokens: groups, names, regexps, modifiers and plain characters.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace pattern {

enum class TokenType {
  kOpen,           // "{"
  kClose,          // "}"
  kRegexp,         // "(...)", value without the parentheses
  kName,           // ":name", value without the colon
  kChar,           // one code point without special meaning
  kEscapedChar,    // "\c", value without the backslash
  kOtherModifier,  // "?" or "+"
  kAsterisk,       // "*", a wildcard or a modifier
  kEnd,
  kInvalidChar,  // only under the lenient policy
};

struct Token {
  TokenType type = TokenType::kInvalidChar;
  std::size_t index = 0;   // byte offset of the token in the input
  std::string_view value;  // points into the input
};

// Strict fails on malformed syntax; lenient turns it into kInvalidChar tokens (the constructor
// string splitter only looks for separators and leaves errors to the component compiler).
enum class TokenizePolicy { kStrict, kLenient };

// `input` must be valid UTF-8 and outlive the tokens. The list always ends with a kEnd token.
core::Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy);

// True for code points allowed in a ":name" (ASCII identifier characters; any non-ASCII
// code point is let through rather than carrying Unicode's identifier tables).
bool is_name_code_point(std::string_view code_point, bool first);

}  // namespace pattern
