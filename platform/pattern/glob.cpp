// Label glob compilation (into literal runs, single-character tests and stars) and matching
// with the usual one-star backtracking, linear in the label for each star.
#include "pattern/glob.hpp"

#include "url/utf8.hpp"

namespace pattern {

namespace {

// Decodes the code point at `pos`; an ill-formed byte stands for itself, above Unicode's range.
char32_t decode(std::string_view s, std::size_t pos, std::size_t& len) {
  // ASCII bytes are their own code point and need no table lookup, which keeps the common case of
  // plain labels short.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  // A length of zero is taken as an ill-formed lead byte: it decodes to 0x110000 plus the byte, a
  // value that no real code point equals, so it never matches a literal class member by accident.
  len = url::detail::utf8_sequence_length(s.substr(pos));
  if (len == 0) {
    len = 1;
    return 0x110000 + b0;
  }
  if (len == 1) return b0;
  // The mask keeps only the payload bits of the lead byte (0x1F for two bytes, 0x0F for three,
  // 0x07 for four). For "é" (C3 A9): C3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  return cp;
}

}  // namespace

core::Result<std::shared_ptr<const LabelGlob>> LabelGlob::compile(std::string_view pattern) {
  // The whole pattern is checked up front, so every later decode in compile sees well-formed
  // sequences and copies whole characters.
  if (!url::detail::is_valid_utf8(pattern)) return core::error("label pattern is not valid UTF-8");
  // The constructor is private, so the object is built with new here rather than through
  // make_shared.
  auto glob = std::shared_ptr<LabelGlob>(new LabelGlob());
  glob->source_ = pattern;
  auto fail = [&pattern](std::string_view why) -> core::Result<std::shared_ptr<const LabelGlob>> {
    return core::error("label pattern '" + std::string(pattern) + "': " + std::string(why));
  };
  // Consecutive literal characters share one kLiteral item that spans bytes of literals_; for
  // "ab\*c" the four bytes "ab*c" form a single item.
  auto add_literal = [&glob](std::string_view bytes) {
    auto& items = glob->items_;
    if (items.empty() || items.back().kind != Item::Kind::kLiteral) {
      const auto at = static_cast<std::uint32_t>(glob->literals_.size());
      items.push_back(Item{Item::Kind::kLiteral, false, at, at});
    }
    glob->literals_ += bytes;
    items.back().end = static_cast<std::uint32_t>(glob->literals_.size());
  };

  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '*') {
      // "**" is one star.
      if (glob->items_.empty() || glob->items_.back().kind != Item::Kind::kAnyRun)
        glob->items_.push_back(Item{Item::Kind::kAnyRun});
      ++i;
    } else if (c == '?') {
      glob->items_.push_back(Item{Item::Kind::kAnyChar});
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= pattern.size()) return fail("ends in a lone '\\'");
      std::size_t len = 0;
      // Decoding here only measures the escaped character, so a multi-byte character after "\" is
      // copied whole.
      decode(pattern, i + 1, len);
      add_literal(pattern.substr(i + 1, len));
      i += 1 + len;
    } else if (c == '[') {
      Item item{Item::Kind::kClass};
      // begin and end mark this class's slice of ranges_, filled in as members are read.
      item.begin = static_cast<std::uint32_t>(glob->ranges_.size());
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
        item.negated = true;
        ++j;
      }
      bool first = true, closed = false;
      while (j < pattern.size()) {
        // A "]" straight after the opening (and negation) is a member, not the end.
        if (pattern[j] == ']' && !first) {
          closed = true;
          ++j;
          break;
        }
        first = false;
        // A "\" inside a class makes the next character a plain member, which is how "]" or "-"
        // can be written anywhere in the class.
        auto member = [&](std::size_t& at) -> core::Result<char32_t> {
          if (pattern[at] == '\\') {
            if (++at >= pattern.size()) return core::error("ends in a lone '\\'");
          }
          std::size_t len = 0;
          const char32_t cp = decode(pattern, at, len);
          at += len;
          return cp;
        };
        auto lo = member(j);
        if (!lo) return fail(lo.error());
        char32_t hi = *lo;
        // A "-" just before "]" is not a range: in "[a-]" the loop takes 'a', then '-' on the next
        // pass as a member of its own.
        if (j + 1 < pattern.size() && pattern[j] == '-' && pattern[j + 1] != ']') {
          ++j;
          auto h = member(j);
          if (!h) return fail(h.error());
          hi = *h;
          if (hi < *lo) return fail("range '" + std::string(pattern.substr(i, j - i)) + "' runs backwards");
        }
        glob->ranges_.emplace_back(*lo, hi);
      }
      if (!closed) return fail("'[' without a closing ']'");
      item.end = static_cast<std::uint32_t>(glob->ranges_.size());
      glob->items_.push_back(item);
      i = j;
    } else {
      std::size_t len = 0;
      decode(pattern, i, len);
      add_literal(pattern.substr(i, len));
      i += len;
    }
  }
  return std::shared_ptr<const LabelGlob>(std::move(glob));
}

// Advances pos past what the item consumed and returns true, or leaves pos untouched and returns
// false.
bool LabelGlob::match_one(const Item& item, std::string_view label, std::size_t& pos) const {
  if (item.kind == Item::Kind::kLiteral) {
    const std::string_view lit = std::string_view(literals_).substr(item.begin, item.end - item.begin);
    // compare clamps the count to what is left of the label, so a shorter remainder compares
    // unequal and the literal fails.
    if (label.compare(pos, lit.size(), lit) != 0) return false;
    pos += lit.size();
    return true;
  }
  if (pos >= label.size()) return false;
  std::size_t len = 0;
  const char32_t cp = decode(label, pos, len);
  if (item.kind == Item::Kind::kClass) {
    bool in = false;
    for (std::uint32_t r = item.begin; r < item.end && !in; ++r) in = cp >= ranges_[r].first && cp <= ranges_[r].second;
    // A plain class fails when the character is outside every range; a negated one fails when it
    // is inside any.
    if (in == item.negated) return false;
  }
  pos += len;
  return true;
}

// Walks the items left to right while remembering only the latest star; on a mismatch the star
// absorbs one more character and matching resumes right after it. For "a*b" against "axb": 'a'
// matches, the star is noted at position 1, 'b' fails on 'x', the star grows to position 2, then
// 'b' matches and both item list and label end.
bool LabelGlob::matches(std::string_view label) const {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t item = 0, pos = 0;
  std::size_t star_item = kNone, star_pos = 0;
  for (;;) {
    if (item < items_.size()) {
      if (items_[item].kind == Item::Kind::kAnyRun) {
        if (item + 1 == items_.size()) return true;  // a final star takes the rest
        star_item = item++;
        star_pos = pos;
        continue;
      }
      std::size_t next = pos;
      if (match_one(items_[item], label, next)) {
        pos = next;
        ++item;
        continue;
      }
    } else if (pos == label.size()) {
      return true;
    }
    // Mismatch: let the last star take one more character and retry what follows it.
    if (star_item == kNone || star_pos >= label.size()) return false;
    std::size_t len = 0;
    decode(label, star_pos, len);
    star_pos += len;
    pos = star_pos;
    item = star_item + 1;
  }
}

}  // namespace pattern
