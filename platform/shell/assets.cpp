/*
 * Serves embedded assets by binary search over the path-sorted entries, Brotli-decompressing the
 * match on each lookup, and builds a page's policy hash list from the global hashes plus its own.
 */
#include "shell/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace shell {

AssetTable::AssetTable(std::vector<AssetEntry> entries, std::vector<std::string_view> global_csp_hashes,
                       std::vector<CspHashes> html_csp_hashes)
    : entries_(std::move(entries)),
      global_csp_hashes_(std::move(global_csp_hashes)),
      html_csp_hashes_(std::move(html_csp_hashes)) {}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
  // lower_bound needs entries_ sorted in byte order; on a miss it lands on the next greater path,
  // so equality is checked next.
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                                   [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == entries_.end() || it->path != path) return std::nullopt;
  return brotli_decompress(it->stored);
}

std::vector<std::string_view> AssetTable::csp_hashes(std::string_view path) const {
  // Global hashes come first; every per-page record whose path equals `path` is appended, so
  // duplicate records add their hashes twice.
  std::vector<std::string_view> out(global_csp_hashes_);
  for (const auto& page : html_csp_hashes_)
    if (page.path == path) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  return out;
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Decodes in 16 KiB rounds while the decoder asks for more output, appending only the bytes
  // written, up to next_out.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t chunk[16384];
    size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk, next_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Truncated input ends in NEEDS_MORE_INPUT and trailing bytes leave available_in nonzero; either
  // gives nothing.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

}  // namespace shell
