// Base64 of keys and signatures: only canonical text decodes, and it decodes to what encodes back to it.
#include "updater/base64.hpp"
#include "fuzz_support.hpp"

namespace {

std::string encode(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 63];
  }
  if (bytes.size() - i == 1) {
    const std::uint32_t n = bytes[i] << 16;
    out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8;
    out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  // Text in: accepted only when it is the one canonical encoding of what it decodes to.
  if (const auto decoded = updater::base64_decode(input))
    fuzz::check(encode(*decoded) == input, "decoded text is not canonical", input);
  // Bytes in: their encoding decodes back to them.
  const std::vector<std::uint8_t> bytes(data, data + size);
  const std::string encoded = encode(bytes);
  const auto round = updater::base64_decode(encoded);
  fuzz::check(round && *round == bytes, "an encoding does not decode back", encoded);
  return 0;
}
