// Text from outside made safe to pass on: JSON answers, log lines and bus strings must be valid
// UTF-8 whatever bytes a page, a server or a file handed us.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace core {

// Serialises `value`; an invalid UTF-8 sequence in any of its strings becomes U+FFFD instead of
// an exception.
std::string json_text(const nlohmann::json& value);
std::string json_text(const nlohmann::ordered_json& value, int indent);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace core
