// Checks the minisign signature of a downloaded update against the public key the app was built with.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/result.hpp"

namespace updater {

// `public_key_base64` is the base64 text of a minisign .pub file, `signature_base64` that of the
// release's .minisig file. Checks the key and signature encodings, that both name the same key
// (before any hashing), the signature of `data` (plain "Ed" or BLAKE2b-512 prehashed "ED"), the
// global signature over the trusted comment, and that a "version:" field in the trusted comment
// names `release_version` (the version the feed announced). The first failure is returned.
core::Status verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                             std::span<const std::uint8_t> data, std::string_view release_version);

}  // namespace updater
