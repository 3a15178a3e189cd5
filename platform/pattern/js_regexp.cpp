// JavaScript regular expressions (Unicode mode) to RE2 syntax: one left-to-right pass with an
// explicit group stack, so nesting depth never reaches the call stack.
#include "pattern/js_regexp.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "url/utf8.hpp"

namespace pattern {

namespace {

// Above every Unicode code point, so it cannot clash with a decoded character.
constexpr std::uint32_t kNoCodePoint = 0xFFFFFFFF;
// RE2 refuses larger counts; JavaScript has no limit.
constexpr unsigned kMaxRepeat = 1000;

// The characters that a Unicode-mode identity escape such as "\." may name; any other letter after
// "\" is refused.
bool is_syntax_char(char c) {
  switch (c) {
    case '^': case '$': case '\\': case '.': case '*': case '+': case '?': case '(': case ')':
    case '[': case ']': case '{': case '}': case '|': case '/':
      return true;
    default:
      return false;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // OR-ing 0x20 folds ASCII upper case to lower case, so 'B' (0x42) becomes 'b' (0x62) and one
  // range test covers both.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

bool is_ascii_letter(char c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

// Writes the code point as RE2's "\x{...}" in upper-case hex without leading zeros, over six
// nibbles, enough for 0x10FFFF. 0x2028 gives "\x{2028}"; zero still prints one digit because the
// last nibble is always written.
void append_code_point(std::string& out, std::uint32_t cp) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x{";
  bool started = false;
  for (int shift = 20; shift >= 0; shift -= 4) {
    const unsigned digit = (cp >> shift) & 0xF;
    if (digit != 0 || started || shift == 0) {
      out += kHex[digit];
      started = true;
    }
  }
  out += '}';
}

// Reads in_ once from pos_ and appends the translation to out_; the unclosed-group count stands in
// for recursion, and can_repeat_ carries from each construct to the next so a quantifier knows
// whether something precedes it.
class Translator {
 public:
  explicit Translator(std::string_view in) : in_(in) {}

  core::Result<std::string> run();

 private:
  // One character of a class or an escape: a code point, or a class such as "\d".
  struct ClassAtom {
    std::uint32_t code_point = kNoCodePoint;
    std::string_view class_escape;  // "\d", "\W", ... when code_point is kNoCodePoint
  };

  bool at_end() const { return pos_ >= in_.size(); }
  // Past the end it yields '\0', so lookahead tests need no separate bounds check.
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < in_.size() ? in_[pos_ + ahead] : '\0'; }
  std::unexpected<std::string> fail(std::string_view why) const {
    return core::error(std::string(why) + " at position " + std::to_string(pos_));
  }

  core::Status group_open();
  core::Status quantifier();
  std::optional<unsigned> number();
  core::Status escape();
  core::Status character_class();
  core::Result<ClassAtom> class_atom();
  // After "\": a character escape shared by classes and the rest of the expression.
  core::Result<std::uint32_t> character_escape();
  core::Result<std::uint32_t> hex_digits(std::size_t count);
  core::Result<std::uint32_t> unicode_escape();

  std::string_view in_;
  std::size_t pos_ = 0;
  std::string out_;
  std::size_t open_groups_ = 0;
  bool can_repeat_ = false;  // the last item is an atom a quantifier may follow
};

core::Result<std::string> Translator::run() {
  while (!at_end()) {
    const char c = in_[pos_];
    core::Status status;
    switch (c) {
      case '|':
      case '^':
      case '$':
        // Alternation and anchors are copied unchanged; none of them can take a quantifier.
        out_ += c;
        ++pos_;
        can_repeat_ = false;
        break;
      case '(':
        status = group_open();
        break;
      case ')':
        if (open_groups_ == 0) return fail("unmatched ')'");
        --open_groups_;
        out_ += ')';
        ++pos_;
        // A closed group counts as one atom, so a quantifier may follow it.
        can_repeat_ = true;
        break;
      case '*':
      case '+':
      case '?':
      case '{':
        status = quantifier();
        break;
      case '}':
        // In Unicode mode a brace or bracket that opens nothing is a syntax error, not a literal.
        return fail("lone '}'");
      case ']':
        return fail("lone ']'");
      case '.':
        // The dot is spelled as a class that excludes JavaScript's four line terminators, so its
        // meaning does not depend on RE2's own dot.
        out_ += "[^\\n\\r\\x{2028}\\x{2029}]";
        ++pos_;
        can_repeat_ = true;
        break;
      case '[':
        status = character_class();
        break;
      case '\\':
        status = escape();
        break;
      default: {
        const auto u = static_cast<unsigned char>(c);
        // Control characters are written as "\x{...}" rather than as raw bytes.
        if (u < 0x20 || u == 0x7F) {
          append_code_point(out_, u);
        } else {
          // ASCII punctuation gets a backslash so it stays literal in RE2; letters, digits and the
          // bytes of multi-byte characters are copied unchanged.
          if (u < 0x80 && !is_ascii_letter(c) && !(c >= '0' && c <= '9')) out_ += '\\';
          out_ += c;
        }
        ++pos_;
        can_repeat_ = true;
      }
    }
    if (!status) return std::unexpected(std::move(status.error()));
  }
  if (open_groups_ != 0) return core::error("unterminated group");
  return std::move(out_);
}

core::Status Translator::group_open() {
  ++pos_;
  can_repeat_ = false;
  if (peek() != '?') {
    // Captures change nothing for a yes-or-no match.
    out_ += "(?:";
    ++open_groups_;
    return {};
  }
  const char kind = peek(1);
  if (kind == ':') {
    pos_ += 2;
  } else if (kind == '=' || kind == '!' || (kind == '<' && (peek(2) == '=' || peek(2) == '!'))) {
    return fail("look-around assertions are not supported");
  } else if (kind == '<') {
    // A group name is letters, '_' or '$', with digits allowed after the first character; it must
    // be non-empty and end in '>'. "(?<id>x)" becomes "(?:x)", the name dropped.
    std::size_t end = pos_ + 2;
    while (end < in_.size() && (is_ascii_letter(in_[end]) || in_[end] == '_' || in_[end] == '$' ||
                                (end > pos_ + 2 && in_[end] >= '0' && in_[end] <= '9')))
      ++end;
    if (end == pos_ + 2 || end >= in_.size() || in_[end] != '>') return fail("invalid group name");
    pos_ = end + 1;
  } else {
    return fail("invalid group");
  }
  out_ += "(?:";
  ++open_groups_;
  return {};
}

std::optional<unsigned> Translator::number() {
  if (!(peek() >= '0' && peek() <= '9')) return std::nullopt;
  unsigned value = 0;
  while (peek() >= '0' && peek() <= '9') {
    // Once the value passes 100000 it stops growing, so a long run of digits cannot overflow and
    // still exceeds kMaxRepeat: "1234567" reads as 123456.
    value = value > 100000 ? value : value * 10 + static_cast<unsigned>(peek() - '0');
    ++pos_;
  }
  return value;
}

core::Status Translator::quantifier() {
  const std::size_t start = pos_;
  const char c = in_[pos_];
  if (c == '{') {
    ++pos_;
    const auto min = number();
    std::optional<unsigned> max = min;
    bool open_ended = false;
    if (min && peek() == ',') {
      ++pos_;
      max = number();
      open_ended = !max;
    }
    // Anything other than {n}, {n,} or {n,m} rewinds to the '{' and fails there, since Unicode
    // mode has no literal brace.
    if (!min || peek() != '}') {
      pos_ = start;
      return fail("lone '{'");
    }
    ++pos_;
    if (!can_repeat_) return fail("nothing to repeat");
    if (!open_ended && *max < *min) return fail("numbers out of order in {} quantifier");
    if (*min > kMaxRepeat || (!open_ended && *max > kMaxRepeat))
      return fail("repetition counts above " + std::to_string(kMaxRepeat) + " are not supported");
    // Counts are written back in short form: {3,3} becomes {3}, {2,} stays open-ended.
    out_ += '{' + std::to_string(*min);
    if (open_ended)
      out_ += ',';
    else if (*max != *min)
      out_ += ',' + std::to_string(*max);
    out_ += '}';
  } else {
    if (!can_repeat_) return fail("nothing to repeat");
    out_ += c;
    ++pos_;
  }
  // A trailing '?' makes the quantifier lazy and is copied as is.
  if (peek() == '?') {
    out_ += '?';
    ++pos_;
  }
  // Clearing the flag makes a second quantifier such as "a**" fail as nothing to repeat.
  can_repeat_ = false;
  return {};
}

core::Result<std::uint32_t> Translator::hex_digits(std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int d = hex_digit(peek());
    if (d < 0) return fail("invalid escape");
    value = value * 16 + static_cast<std::uint32_t>(d);
    ++pos_;
  }
  return value;
}

core::Result<std::uint32_t> Translator::unicode_escape() {
  if (peek() == '{') {
    ++pos_;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    // The range check runs after every digit, so the value is rejected before it could grow past
    // 32 bits.
    for (int d; (d = hex_digit(peek())) >= 0; ++pos_, ++digits) {
      value = value * 16 + static_cast<std::uint32_t>(d);
      if (value > 0x10FFFF) return fail("code point out of range");
    }
    if (digits == 0 || peek() != '}') return fail("invalid Unicode escape");
    ++pos_;
    if (value >= 0xD800 && value <= 0xDFFF) return fail("lone surrogate");
    return value;
  }
  auto unit = hex_digits(4);
  if (!unit) return unit;
  if (*unit >= 0xD800 && *unit <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
    const std::size_t save = pos_;
    pos_ += 2;
    auto low = hex_digits(4);
    if (low && *low >= 0xDC00 && *low <= 0xDFFF) return 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
    // The second escape is not a low surrogate, so it is left to be read again on its own and the
    // high half below fails as a lone surrogate.
    pos_ = save;
  }
  // A lone surrogate never occurs in UTF-8 text, and RE2 cannot spell one.
  if (*unit >= 0xD800 && *unit <= 0xDFFF) return fail("lone surrogate");
  return *unit;
}

core::Result<std::uint32_t> Translator::character_escape() {
  const char c = peek();
  if (at_end()) return fail("'\\' at end of expression");
  if (c >= '1' && c <= '9') return fail("back-references are not supported");
  if (c == 'k') return fail("back-references are not supported");
  if (c == 'p' || c == 'P') return fail("Unicode property escapes are not supported");
  ++pos_;
  switch (c) {
    case 'f': return 0x0C;
    case 'n': return 0x0A;
    case 'r': return 0x0D;
    case 't': return 0x09;
    case 'v': return 0x0B;
    case '0':
      // "\0" is NUL only when no digit follows; "\01" falls through to the invalid-escape error.
      if (peek() >= '0' && peek() <= '9') break;
      return 0;
    case 'c':
      if (!is_ascii_letter(peek())) break;
      // "\c" takes the letter's value modulo 32: 'J' (0x4A) gives 10, a line feed.
      return static_cast<std::uint32_t>(in_[pos_++]) % 32;
    case 'x':
      return hex_digits(2);
    case 'u':
      return unicode_escape();
    default:
      if (is_syntax_char(c)) return static_cast<std::uint32_t>(static_cast<unsigned char>(c));
      break;
  }
  // Stepping back puts the reported position on the escape letter instead of after it.
  --pos_;
  return fail(std::string("invalid escape '\\") + c + "'");
}

core::Status Translator::escape() {
  ++pos_;
  const char c = peek();
  switch (c) {
    case 'b':
    case 'B':
      // Word-boundary assertions pass through unchanged but match no character, so nothing may
      // repeat them.
      out_ += '\\';
      out_ += c;
      ++pos_;
      can_repeat_ = false;
      return {};
    case 'd': case 'D': case 'w': case 'W': case 's': case 'S':
      out_ += '\\';
      out_ += c;
      ++pos_;
      can_repeat_ = true;
      return {};
    default:
      break;
  }
  auto cp = character_escape();
  if (!cp) return std::unexpected(std::move(cp.error()));
  append_code_point(out_, *cp);
  can_repeat_ = true;
  return {};
}

core::Result<Translator::ClassAtom> Translator::class_atom() {
  if (peek() != '\\') {
    const std::string_view rest = in_.substr(pos_);
    // An unescaped member is one UTF-8 sequence, at least one byte even where the length reads
    // zero, so the position always advances.
    const std::size_t len = std::max<std::size_t>(1, url::detail::utf8_sequence_length(rest));
    const std::uint32_t cp = url::detail::decode_utf8(rest.substr(0, len));
    pos_ += len;
    return ClassAtom{cp, {}};
  }
  ++pos_;
  const char c = peek();
  switch (c) {
    case 'b':
      ++pos_;
      // Inside a class "\b" is backspace, not a word boundary, and "\-" is a plain hyphen.
      return ClassAtom{0x08, {}};
    case '-':
      ++pos_;
      return ClassAtom{'-', {}};
    case 'd': case 'D': case 'w': case 'W': case 's': case 'S':
      pos_ += 1;
      // The view takes the backslash and letter from the input itself, so it stays valid as long
      // as in_ does.
      return ClassAtom{kNoCodePoint, in_.substr(pos_ - 2, 2)};
    default:
      break;
  }
  auto cp = character_escape();
  if (!cp) return std::unexpected(std::move(cp.error()));
  return ClassAtom{*cp, {}};
}

core::Status Translator::character_class() {
  ++pos_;
  const bool negated = peek() == '^';
  if (negated) ++pos_;
  if (peek() == ']') {
    // "[]" matches nothing and "[^]" anything; RE2 has neither spelling.
    out_ += negated ? "[\\x{0}-\\x{10FFFF}]" : "[^\\x{0}-\\x{10FFFF}]";
    ++pos_;
    can_repeat_ = true;
    return {};
  }
  out_ += negated ? "[^" : "[";
  while (!at_end() && peek() != ']') {
    auto first = class_atom();
    if (!first) return std::unexpected(std::move(first.error()));
    // A '-' starts a range only when something other than ']' follows; in "[a-]" the hyphen
    // becomes a member of its own.
    if (peek() == '-' && pos_ + 1 < in_.size() && in_[pos_ + 1] != ']') {
      ++pos_;
      auto last = class_atom();
      if (!last) return std::unexpected(std::move(last.error()));
      // A class escape cannot bound a range, so "[\d-z]" fails here.
      if (first->code_point == kNoCodePoint || last->code_point == kNoCodePoint)
        return fail("invalid character class range");
      if (last->code_point < first->code_point) return fail("range out of order in character class");
      append_code_point(out_, first->code_point);
      out_ += '-';
      append_code_point(out_, last->code_point);
      continue;
    }
    if (first->code_point == kNoCodePoint)
      out_ += first->class_escape;
    else
      append_code_point(out_, first->code_point);
  }
  if (at_end()) return fail("unterminated character class");
  ++pos_;
  out_ += ']';
  can_repeat_ = true;
  return {};
}

}  // namespace

core::Result<std::string> translate_js_regexp(std::string_view source) {
  return Translator(source).run();
}

}  // namespace pattern
