// Embedded web assets: Brotli-compressed bytes kept in the program image, found by exact path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace shell {

struct AssetEntry {
  std::string_view path;                // begins with "/"
  std::span<const std::uint8_t> stored;  // Brotli-compressed, borrowed from the program image
};

struct CspHashes {
  std::string_view path;
  std::vector<std::string_view> hashes;
};

class AssetTable {
 public:
  AssetTable() = default;
  // `entries` must be sorted by path, byte order.
  explicit AssetTable(std::vector<AssetEntry> entries, std::vector<std::string_view> global_csp_hashes = {},
                      std::vector<CspHashes> html_csp_hashes = {});

  // Decompressed bytes of the entry whose path equals `path` byte for byte; nothing when no entry
  // matches or its stored bytes do not decompress. Decompresses anew on every call.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;

  std::span<const AssetEntry> entries() const { return entries_; }

  // The policy hashes of a page: the global ones, then the page's own.
  std::vector<std::string_view> csp_hashes(std::string_view path) const;

 private:
  std::vector<AssetEntry> entries_;
  std::vector<std::string_view> global_csp_hashes_;
  std::vector<CspHashes> html_csp_hashes_;
};

// Brotli decompression of a whole buffer; nothing on corrupt or truncated input.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored);

}  // namespace shell
