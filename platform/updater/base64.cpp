// Our own decoder, not libsodium's sodium_base642bin: libsodium 1.0.18 (Debian 12) reads every byte
// from 0x80 up as '/', so it accepts text that is not base64, and it cannot say what is wrong, which
// the error texts name.
#include "updater/base64.hpp"

#include <array>
#include <string>

namespace updater {

namespace {

constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}

constexpr auto kTable = make_table();

std::unexpected<std::string> invalid_symbol(std::size_t offset, unsigned char byte) {
  return core::error("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

// The last quad may be partial or padded; everything before it is plain symbols.
core::Status decode_last_quad(std::string_view text, std::size_t start, std::vector<std::uint8_t>& out) {
  std::uint8_t morsels[4] = {};
  std::size_t count = 0, pads = 0, first_pad = 0;
  unsigned char last_symbol = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == kPad) {
      // Padding can only follow at least two symbols of the quad.
      if (i - start < 2) return invalid_symbol(i, c);
      if (pads++ == 0) first_pad = i;
      continue;
    }
    // A symbol after padding: report the first pad as the culprit.
    if (pads > 0) return invalid_symbol(first_pad, kPad);
    if (kTable[c] == kInvalid) return invalid_symbol(i, c);
    last_symbol = c;
    morsels[count++] = kTable[c];
  }
  if (!text.empty() && count < 2) return core::error("Invalid input length: " + std::to_string(start + count));
  if ((pads + count) % 4 != 0) return core::error("Invalid padding");

  const std::uint32_t bits = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                             (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  const std::size_t bytes = count * 6 / 8;
  // Bits that no whole output byte uses must be zero, so that each text has one decoding only.
  const std::uint32_t unused = bytes == 0 ? ~std::uint32_t{0} : ~std::uint32_t{0} >> (bytes * 8);
  if ((bits & unused) != 0)
    return core::error("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                       std::to_string(start + count - 1) + ".");
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (24 - 8 * i)));
  return {};
}

}  // namespace

core::Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  const std::size_t remainder = text.size() % 4;
  // A stray trailing byte (a newline, say) is reported before anything else.
  if (remainder == 1) {
    const auto last = static_cast<unsigned char>(text.back());
    if (last != kPad && kTable[last] == kInvalid) return invalid_symbol(text.size() - 1, last);
  }
  // Whole quads before the last one, which may hold padding.
  std::size_t body = text.size() - remainder;
  if (remainder == 0 && body >= 4) body -= 4;

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t quad = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const auto c = static_cast<unsigned char>(text[i + j]);
      if (kTable[c] == kInvalid) return invalid_symbol(i + j, c);
      quad = (quad << 6) | kTable[c];
    }
    out.push_back(static_cast<std::uint8_t>(quad >> 16));
    out.push_back(static_cast<std::uint8_t>(quad >> 8));
    out.push_back(static_cast<std::uint8_t>(quad));
  }
  if (auto ok = decode_last_quad(text, body, out); !ok) return std::unexpected(std::move(ok.error()));
  return out;
}

}  // namespace updater
