// Reads the regular expression of a pattern's "(...)" group as JavaScript does (Unicode mode) and
// writes the same expression for RE2, which matches in linear time. What JavaScript accepts and
// RE2 cannot do (look-around, back-references) is refused here, at compile time.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pattern {

// The RE2 form of `source`, or why it is not a valid (or not a supported) regular expression.
core::Result<std::string> translate_js_regexp(std::string_view source);

}  // namespace pattern
