// The constructor string splitter: walks the lenient token list looking for URL separators
// (":", "//", "@", ":", "/", "?", "#") outside groups, and cuts the string into components.
#include "pattern/constructor_string.hpp"

#include <vector>

#include "pattern/canonicalize.hpp"
#include "pattern/component.hpp"
#include "pattern/tokenizer.hpp"

namespace pattern {

namespace {

enum class State {
  kInit,
  kProtocol,
  kAuthority,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
  kDone
};

// A single-use parser: `run` walks `tokens_` once, but rewinds may re-read a span under a new
// state.
class ConstructorParser {
 public:
  ConstructorParser(std::string_view input, std::vector<Token> tokens) : in_(input), tokens_(std::move(tokens)) {}

  core::Result<UrlPatternInit> run();

 private:
  // An index past the end gives the last token, so lookahead such as `index_ + 2` needs no bounds
  // check. `tokens_` must not be empty.
  const Token& safe_token(std::size_t i) const { return i < tokens_.size() ? tokens_[i] : tokens_.back(); }
  // A separator must be plain text: a char, an escaped char or (when lenient) an invalid one.
  bool is_plain(std::size_t i, char c) const {
    const Token& t = safe_token(i);
    if (t.value.size() != 1 || t.value[0] != c) return false;
    return t.type == TokenType::kChar || t.type == TokenType::kEscapedChar || t.type == TokenType::kInvalidChar;
  }
  bool is_search_prefix() const {
    if (is_plain(index_, '?')) return true;
    // A "?" token of another type (not plain text) is taken as a modifier only when a name,
    // regexp, group close or wildcard comes right before it.
    if (tokens_[index_].value != "?") return false;
    if (index_ == 0) return true;
    // A "?" after a group or wildcard is its modifier, not the start of the query.
    const TokenType prev = safe_token(index_ - 1).type;
    return prev != TokenType::kName && prev != TokenType::kRegexp && prev != TokenType::kClose &&
           prev != TokenType::kAsterisk;
  }
  bool is_hash_prefix() const { return is_plain(index_, '#'); }
  bool is_pathname_start() const { return is_plain(index_, '/'); }
  bool next_is_authority_slashes() const { return is_plain(index_ + 1, '/') && is_plain(index_ + 2, '/'); }

  // The text runs from the first token of the component up to the current token, cut from the
  // original input so escapes stay as written.
  std::string component_string() const {
    const std::size_t begin = safe_token(component_start_).index;
    return std::string(in_.substr(begin, tokens_[index_].index - begin));
  }
  // Init, authority and done store nothing when they are left.
  std::optional<std::string>* field(State s) {
    switch (s) {
      case State::kProtocol:
        return &result_.protocol;
      case State::kUsername:
        return &result_.username;
      case State::kPassword:
        return &result_.password;
      case State::kHostname:
        return &result_.hostname;
      case State::kPort:
        return &result_.port;
      case State::kPathname:
        return &result_.pathname;
      case State::kSearch:
        return &result_.search;
      case State::kHash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }
  // Setting `increment_` to 0 stops the loop's step, so the next iteration reads the token at
  // `component_start_` again.
  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }
  void rewind_and_set(State s) {
    rewind();
    state_ = s;
  }
  void change_state(State next, std::size_t skip);
  core::Status compute_special_flag();

  std::string_view in_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t index_ = 0;
  std::size_t increment_ = 1;
  int group_depth_ = 0;
  int ipv6_depth_ = 0;
  bool special_ = false;
  State state_ = State::kInit;
};

// The text of the component being left is stored first, then any components jumped over are
// filled.
void ConstructorParser::change_state(State next, std::size_t skip) {
  if (auto* f = field(state_)) *f = component_string();
  if (state_ != State::kInit && next != State::kDone) {
    const bool before_host = state_ == State::kProtocol || state_ == State::kAuthority || state_ == State::kUsername ||
                             state_ == State::kPassword;
    const bool before_path = before_host || state_ == State::kHostname || state_ == State::kPort;
    // Components skipped over between two that were written are empty, not wildcards.
    if (before_host &&
        (next == State::kPort || next == State::kPathname || next == State::kSearch || next == State::kHash) &&
        !result_.hostname)
      result_.hostname = "";
    if (before_path && (next == State::kSearch || next == State::kHash) && !result_.pathname)
      result_.pathname = special_ ? "/" : "";
    if ((before_path || state_ == State::kPathname) && next == State::kHash && !result_.search) result_.search = "";
  }
  state_ = next;
  // `skip` passes over the separator tokens. The zero increment keeps the loop from stepping
  // again.
  index_ += skip;
  component_start_ = index_;
  increment_ = 0;
}

core::Status ConstructorParser::compute_special_flag() {
  auto protocol = Component::compile(component_string(), canonicalize_protocol, kDefaultOptions);
  if (!protocol) return std::unexpected(std::move(protocol.error()));
  special_ = matches_special_scheme(*protocol);
  return {};
}

core::Result<UrlPatternInit> ConstructorParser::run() {
  while (index_ < tokens_.size()) {
    increment_ = 1;
    if (tokens_[index_].type == TokenType::kEnd) {
      if (state_ == State::kInit) {
        // No protocol: a relative pattern, starting at the path, the query or the fragment.
        rewind();
        if (is_hash_prefix())
          change_state(State::kHash, 1);
        else if (is_search_prefix())
          change_state(State::kSearch, 1);
        else
          change_state(State::kPathname, 0);
        index_ += increment_;
        continue;
      }
      if (state_ == State::kAuthority) {
        // No "@": no credentials, the authority is all host.
        rewind_and_set(State::kHostname);
        index_ += increment_;
        continue;
      }
      change_state(State::kDone, 0);
      break;
    }
    // Separators inside "{...}" belong to the group.
    if (tokens_[index_].type == TokenType::kOpen) {
      ++group_depth_;
      index_ += increment_;
      continue;
    }
    if (group_depth_ > 0) {
      if (tokens_[index_].type == TokenType::kClose) {
        --group_depth_;
      } else {
        index_ += increment_;
        continue;
      }
    }
    switch (state_) {
      case State::kInit:
        // The first plain ":" triggers a rewind to the start, and the protocol state then walks up
        // to that same ":".
        if (is_plain(index_, ':')) rewind_and_set(State::kProtocol);
        break;
      case State::kProtocol:
        if (is_plain(index_, ':')) {
          if (auto s = compute_special_flag(); !s) return std::unexpected(std::move(s.error()));
          State next = State::kPathname;
          std::size_t skip = 1;
          // With "//", the ":" and both slashes are skipped. A special scheme without them, as in
          // "https:example.com", still reads an authority and skips only the ":".
          if (next_is_authority_slashes()) {
            next = State::kAuthority;
            skip = 3;
          } else if (special_) {
            next = State::kAuthority;
          }
          change_state(next, skip);
        }
        break;
      case State::kAuthority:
        // Authority is a lookahead state: an "@" means credentials come first, and a path, query
        // or fragment start with no "@" means it was all host. Either way the span is re-read.
        if (is_plain(index_, '@'))
          rewind_and_set(State::kUsername);
        else if (is_pathname_start() || is_search_prefix() || is_hash_prefix())
          rewind_and_set(State::kHostname);
        break;
      case State::kUsername:
        if (is_plain(index_, ':'))
          change_state(State::kPassword, 1);
        else if (is_plain(index_, '@'))
          change_state(State::kHostname, 1);
        break;
      case State::kPassword:
        if (is_plain(index_, '@')) change_state(State::kHostname, 1);
        break;
      case State::kHostname:
        // Colons inside brackets belong to an IPv6 literal, so "[::1]:8080" splits only at the
        // last ":".
        if (is_plain(index_, '['))
          ++ipv6_depth_;
        else if (is_plain(index_, ']'))
          --ipv6_depth_;
        else if (is_plain(index_, ':') && ipv6_depth_ == 0)
          change_state(State::kPort, 1);
        else if (is_pathname_start())
          change_state(State::kPathname, 0);
        else if (is_search_prefix())
          change_state(State::kSearch, 1);
        else if (is_hash_prefix())
          change_state(State::kHash, 1);
        break;
      case State::kPort:
        if (is_pathname_start())
          change_state(State::kPathname, 0);
        else if (is_search_prefix())
          change_state(State::kSearch, 1);
        else if (is_hash_prefix())
          change_state(State::kHash, 1);
        break;
      case State::kPathname:
        if (is_search_prefix())
          change_state(State::kSearch, 1);
        else if (is_hash_prefix())
          change_state(State::kHash, 1);
        break;
      case State::kSearch:
        if (is_hash_prefix()) change_state(State::kHash, 1);
        break;
      case State::kHash:
      case State::kDone:
        break;
    }
    index_ += increment_;
  }
  // A host without a port means the default port; "*" has to be written to allow any.
  if (result_.hostname && !result_.port) result_.port = "";
  return std::move(result_);
}

}  // namespace

core::Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
  // With lenient tokenizing, stray characters become invalid-char tokens, and `is_plain` still
  // accepts them as separators.
  auto tokens = tokenize(input, TokenizePolicy::kLenient);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  return ConstructorParser(input, std::move(*tokens)).run();
}

}  // namespace pattern
