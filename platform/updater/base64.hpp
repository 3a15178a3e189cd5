// Strict base64 decoding (RFC 4648 standard alphabet, padding required) for update signatures and keys.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace updater {

// Decodes padded standard base64. Rejects anything not canonical: a symbol outside the alphabet
// ("Invalid symbol <byte>, offset <n>."), a dangling single symbol ("Invalid input length: <n>"),
// missing or extra padding ("Invalid padding") and set bits past the last whole byte ("Invalid last
// symbol <byte>, offset <n>.").
core::Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace updater
