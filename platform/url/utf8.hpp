// UTF-8 checks for URL input: parsing works on bytes and relies on well-formed UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace url::detail {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s);

bool is_valid_utf8(std::string_view s);

// The code point of the well-formed sequence at the start of `s` (see utf8_sequence_length).
char32_t decode_utf8(std::string_view s);

// Appends `s` with each ill-formed sequence (maximal subpart) replaced by U+FFFD.
void append_utf8_replacing_errors(std::string_view s, std::string& out);

}  // namespace url::detail
