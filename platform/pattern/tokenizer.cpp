// The pattern tokenizer; positions are byte offsets, and each token covers whole code points.
#include "pattern/tokenizer.hpp"

#include <unicode/uchar.h>

#include "url/utf8.hpp"

namespace pattern {

namespace {

// Walks the input once from index_, appending tokens; each add moves index_ to the byte where the
// next token starts, so every token's index is its own start offset.
class Tokenizer {
 public:
  Tokenizer(std::string_view input, TokenizePolicy policy) : in_(input), policy_(policy) {}

  core::Result<std::vector<Token>> run();

 private:
  // Length of the code point at `pos` (input is valid UTF-8; 1 past the end as a guard).
  std::size_t cp_len(std::size_t pos) const {
    // tokenize has already checked the UTF-8, so this is the length of a whole sequence; a zero at
    // or past the end becomes 1 so callers still move forward.
    const std::size_t n = url::detail::utf8_sequence_length(in_.substr(pos));
    return n == 0 ? 1 : n;
  }
  void add(TokenType type, std::size_t next, std::size_t value_pos, std::size_t value_len) {
    tokens_.push_back(Token{type, index_, in_.substr(value_pos, value_len)});
    index_ = next;
  }
  // Malformed syntax from index_ up to `next`: an error, or an invalid-char token when lenient.
  core::Status error(std::size_t next, std::size_t value_pos, std::string_view what) {
    if (policy_ == TokenizePolicy::kStrict)
      return core::error(std::string(what) + " at position " + std::to_string(index_) + " of '" + std::string(in_) +
                         "'");
    // Under the lenient policy the invalid token runs from value_pos to next, and scanning resumes
    // at next. name and regexp pass the byte after ":" or "(" as next, so only that sign is marked
    // invalid and what follows it is tokenized again.
    add(TokenType::kInvalidChar, next, value_pos, next - value_pos);
    return {};
  }
  core::Status name();
  core::Status regexp();

  std::string_view in_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
};

core::Result<std::vector<Token>> Tokenizer::run() {
  while (index_ < in_.size()) {
    const char c = in_[index_];
    // next lies one whole code point past c, so a multibyte character becomes a single kChar
    // token.
    const std::size_t next = index_ + cp_len(index_);
    core::Status status;
    switch (c) {
      case '*':
        add(TokenType::kAsterisk, next, index_, 1);
        break;
      case '+':
      case '?':
        add(TokenType::kOtherModifier, next, index_, 1);
        break;
      case '\\':
        if (next >= in_.size()) {
          status = error(next, index_, "pattern ends in a lone backslash");
        } else {
          // The value is the escaped code point alone, and index_ skips both it and the backslash:
          // "\é" gives a two-byte value "é".
          add(TokenType::kEscapedChar, next + cp_len(next), next, cp_len(next));
        }
        break;
      case '{':
        add(TokenType::kOpen, next, index_, 1);
        break;
      case '}':
        add(TokenType::kClose, next, index_, 1);
        break;
      case ':':
        status = name();
        break;
      case '(':
        status = regexp();
        break;
      default:
        add(TokenType::kChar, next, index_, next - index_);
        break;
    }
    // A default Status is success, so only a strict error from a case above stops the loop.
    if (!status) return std::unexpected(std::move(status.error()));
  }
  // The kEnd token sits at the input's length, so the parser has a position past the last real
  // token.
  tokens_.push_back(Token{TokenType::kEnd, index_, {}});
  return std::move(tokens_);
}

core::Status Tokenizer::name() {
  const std::size_t start = index_ + 1;
  std::size_t pos = start;
  while (pos < in_.size()) {
    const std::size_t len = cp_len(pos);
    // The first code point must be able to start an identifier, and later ones may also be digits:
    // ":a1b" takes "a1b", while ":1a" takes nothing and fails below.
    if (!is_name_code_point(in_.substr(pos, len), pos == start)) break;
    pos += len;
  }
  if (pos == start) return error(start, index_, "':' without a group name");
  add(TokenType::kName, pos, start, pos - start);
  return {};
}

core::Status Tokenizer::regexp() {
  const std::size_t start = index_ + 1;
  std::size_t pos = start;
  int depth = 1;
  while (pos < in_.size()) {
    const auto c = static_cast<unsigned char>(in_[pos]);
    if (c >= 0x80) return error(start, index_, "non-ASCII character in a regexp group");
    if (pos == start && c == '?') return error(start, index_, "regexp group starting with '?'");
    if (c == '\\') {
      if (pos + 1 >= in_.size()) return error(start, index_, "regexp group ends in a backslash");
      if (static_cast<unsigned char>(in_[pos + 1]) >= 0x80)
        return error(start, index_, "non-ASCII character in a regexp group");
      // Skipping both bytes keeps an escaped "(" or ")" from changing the depth.
      pos += 2;
      continue;
    }
    if (c == ')') {
      if (--depth == 0) {
        ++pos;
        break;
      }
    } else if (c == '(') {
      ++depth;
      // Nested groups must not capture: only "(?" may open one.
      if (pos + 1 >= in_.size()) return error(start, index_, "unterminated regexp group");
      if (in_[pos + 1] != '?') return error(start, index_, "capturing group inside a regexp group");
    }
    ++pos;
  }
  if (depth != 0) return error(start, index_, "unterminated regexp group");
  // pos is one past the closing ")", so the value leaves out both parentheses. For "(\d+)" at
  // offset 0, the loop ends with pos 5 and the length is 3, giving "\d+".
  const std::size_t len = pos - start - 1;
  if (len == 0) return error(start, index_, "empty regexp group");
  add(TokenType::kRegexp, pos, start, len);
  return {};
}

}  // namespace

bool is_name_code_point(std::string_view cp, bool first) {
  if (cp.empty()) return false;
  const auto c = static_cast<unsigned char>(cp[0]);
  if (c == '$' || c == '_') return true;
  // OR-ing 0x20 folds ASCII upper case onto lower case, so one range test covers both. Digits
  // count only after the first character, and other ASCII symbols are refused.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? true : !first && c >= '0' && c <= '9';
  // A JavaScript identifier: ID_Start first, then ID_Continue or the two joiners.
  const auto point = static_cast<UChar32>(url::detail::decode_utf8(cp));
  if (!first && (point == 0x200C || point == 0x200D)) return true;
  return u_hasBinaryProperty(point, first ? UCHAR_ID_START : UCHAR_ID_CONTINUE) != 0;
}

core::Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) {
  // Checked before running because cp_len and decode_utf8 rely on well-formed sequences.
  if (!url::detail::is_valid_utf8(input)) return core::error("pattern is not valid UTF-8");
  return Tokenizer(input, policy).run();
}

}  // namespace pattern
