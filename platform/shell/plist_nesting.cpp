// How deeply a property list nests its arrays and dictionaries, found without recursion.
#include "shell/plist_nesting.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace shell {
namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::size_t kTrailerSize = 32;

// Element depth of XML text: every start tag opens a level unless it closes itself. Comments, CDATA,
// processing instructions and declarations are skipped; no tag is checked beyond that.
bool xml_nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = text.substr(at);
    std::string_view end = ">";
    if (rest.starts_with("<!--")) end = "-->";
    else if (rest.starts_with("<![CDATA[")) end = "]]>";
    else if (rest.starts_with("<?")) end = "?>";
    const std::size_t close = text.find(end, at + 1);
    if (close == std::string_view::npos) return true;
    if (end == ">" && !rest.starts_with("<!")) {
      if (rest.starts_with("</")) {
        if (depth > 0) --depth;
      } else if (text[close - 1] != '/' && ++depth > limit) {
        return false;
      }
    }
    at = close + end.size();
  }
  return true;
}

// Reads the big-endian unsigned number of `size` bytes at `at`.
std::optional<std::uint64_t> read_uint(std::string_view data, std::uint64_t at, std::size_t size) {
  if (size == 0 || size > 8 || at > data.size() || data.size() - at < size) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
  return value;
}

class BinaryPlist {
 public:
  explicit BinaryPlist(std::string_view data) : data_(data) {}

  // Empty when the trailer or the offset table is unreadable.
  bool open() {
    if (data_.size() < kBinaryMagic.size() + kTrailerSize) return false;
    const std::uint64_t trailer = data_.size() - kTrailerSize;
    offset_size_ = static_cast<unsigned char>(data_[trailer + 6]);
    ref_size_ = static_cast<unsigned char>(data_[trailer + 7]);
    const auto count = read_uint(data_, trailer + 8, 8);
    const auto top = read_uint(data_, trailer + 16, 8);
    const auto table = read_uint(data_, trailer + 24, 8);
    if (!count || !top || !table || offset_size_ == 0 || offset_size_ > 8 || ref_size_ == 0 || ref_size_ > 8)
      return false;
    if (*count == 0 || *top >= *count || *table > trailer || (trailer - *table) / offset_size_ < *count) return false;
    count_ = *count;
    top_ = *top;
    table_ = *table;
    return true;
  }

  // The depth of the deepest container below the top object, by an explicit depth-first walk that
  // remembers each object's depth once known; a cycle counts as too deep.
  bool nesting_within(std::size_t limit) {
    std::vector<std::uint32_t> depth(count_, 0);  // 0: not yet known; else 1 + the deepest child
    std::vector<bool> on_path(count_, false);
    struct Frame {
      std::uint64_t object;
      std::vector<std::uint64_t> children;
      std::size_t next = 0;
      std::uint32_t deepest = 0;
    };
    std::vector<Frame> path;
    auto enter = [&](std::uint64_t object) {
      on_path[object] = true;
      path.push_back({object, children_of(object)});
    };
    enter(top_);
    while (!path.empty()) {
      if (path.size() > limit) return false;
      Frame& frame = path.back();
      if (frame.next < frame.children.size()) {
        const std::uint64_t child = frame.children[frame.next++];
        if (child >= count_) continue;  // the reader refuses a dangling reference
        if (on_path[child]) return false;
        if (depth[child] != 0) {
          frame.deepest = std::max(frame.deepest, depth[child]);
          continue;
        }
        enter(child);
        continue;
      }
      const std::uint32_t own = frame.deepest + 1;
      depth[frame.object] = own;
      on_path[frame.object] = false;
      path.pop_back();
      if (own > limit) return false;
      if (!path.empty()) path.back().deepest = std::max(path.back().deepest, own);
    }
    return true;
  }

 private:
  // The objects an array, set or dictionary refers to; nothing for other objects or unreadable ones.
  std::vector<std::uint64_t> children_of(std::uint64_t object) const {
    const auto offset = read_uint(data_, table_ + object * offset_size_, offset_size_);
    if (!offset || *offset >= data_.size()) return {};
    const auto marker = static_cast<unsigned char>(data_[*offset]);
    const unsigned kind = marker >> 4;
    if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) return {};
    std::uint64_t at = *offset + 1;
    std::uint64_t length = marker & 0x0F;
    if (length == 0x0F) {
      // The length follows as an integer object: marker 0x1n, then 2^n bytes.
      if (at >= data_.size()) return {};
      const auto int_marker = static_cast<unsigned char>(data_[at]);
      if ((int_marker >> 4) != 0x1 || (int_marker & 0x0F) > 3) return {};
      const std::size_t size = std::size_t{1} << (int_marker & 0x0F);
      const auto value = read_uint(data_, at + 1, size);
      if (!value) return {};
      length = *value;
      at += 1 + size;
    }
    const std::uint64_t refs = kind == 0xD ? length * 2 : length;
    if (length > data_.size() || at > data_.size() || (data_.size() - at) / ref_size_ < refs) return {};
    std::vector<std::uint64_t> out;
    out.reserve(refs);
    for (std::uint64_t i = 0; i < refs; ++i) out.push_back(*read_uint(data_, at + i * ref_size_, ref_size_));
    return out;
  }

  std::string_view data_;
  std::size_t offset_size_ = 0, ref_size_ = 0;
  std::uint64_t count_ = 0, top_ = 0, table_ = 0;
};

}  // namespace

bool plist_nesting_within(std::string_view data, std::size_t limit) {
  if (!data.starts_with(kBinaryMagic)) return xml_nesting_within(data, limit);
  BinaryPlist plist(data);
  return !plist.open() || plist.nesting_within(limit);
}

}  // namespace shell
