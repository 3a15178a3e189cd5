#include "core/json_text.hpp"

namespace core {

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_text(const nlohmann::ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string valid_utf8(std::string_view text) {
  // Plain text is the common case: only bytes 0x80 and up can be part of a bad sequence.
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(text);
  // The serialiser's replacement, read back: one rule for answers, logs and bus strings alike.
  return nlohmann::json::parse(json_text(nlohmann::json(std::string(text)))).get<std::string>();
}

}  // namespace core
