// The URL parser: a state machine over the input that writes the serialised URL straight into
// one string and records where each component lies.
#include <cstddef>
#include <limits>
#include <string>

#include "url/encode.hpp"
#include "url/host.hpp"
#include "url/scheme.hpp"
#include "url/url.hpp"
#include "url/utf8.hpp"

namespace url {

using namespace detail;

namespace {

// at() returns this outside the input, so step() sees end of input as one extra byte.
constexpr int kEof = -1;

// Bytes that end a run of ordinary input in each state.
constexpr EncodeSet kAuthorityStops = EncodeSet{}.with("@/?#");
constexpr EncodeSet kAuthorityStopsSpecial = kAuthorityStops.with("\\");
constexpr EncodeSet kHostStops = EncodeSet{}.with(":/?#[]");
constexpr EncodeSet kHostStopsSpecial = kHostStops.with("\\");
constexpr EncodeSet kPathStops = EncodeSet{}.with("/?#");
constexpr EncodeSet kPathStopsSpecial = kPathStops.with("\\");
// A space stops opaque path runs so that kOpaquePath can decide, per space, whether to escape it.
constexpr EncodeSet kOpaquePathStops = EncodeSet{}.with("?# ");
constexpr EncodeSet kQueryStops = EncodeSet{}.with("#");

constexpr bool is_scheme_char(int c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

// Bytes 0x00 to 0x20 are trimmed from both ends by preprocess.
constexpr bool is_c0_or_space(char ch) {
  return static_cast<unsigned char>(ch) <= 0x20;
}
constexpr bool is_tab_or_newline(char ch) {
  return ch == '\t' || ch == '\n' || ch == '\r';
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// "C:" counts only when followed by end of input, '/', '\\', '?' or '#'. "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_encoded_dot(std::string_view s) {
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e';
}

bool is_single_dot(std::string_view s) {
  return s == "." || is_encoded_dot(s);
}

// The accepted forms are "..", ".%2e", "%2e." and "%2e%2e", with 'e' in either case.
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  if (s.size() == 4)
    return (s[0] == '.' && is_encoded_dot(s.substr(1))) || (is_encoded_dot(s.substr(0, 3)) && s[3] == '.');
  return s.size() == 6 && is_encoded_dot(s.substr(0, 3)) && is_encoded_dot(s.substr(3));
}

}  // namespace

// Parses one input into url_. run() calls step() once per input byte plus once at end of input.
// Steps move p_ back to reread a byte in a new state, or forward to skip a run. Serialised text
// goes straight into url_.href_ through out_, and the component offsets are recorded as it grows.
class Parser {
 public:
  // A default-constructed Url holds nothing to resolve against, so it counts as no base.
  Parser(std::string_view input, const Url* base)
      : in_(input), base_(base != nullptr && !base->href_.empty() ? base : nullptr) {}

  // state_, p_ and url_ are never reset, so each Parser serves a single run.
  core::Result<Url> run();

 private:
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  void preprocess();
  // One step of the state machine; false on failure with the reason in error_.
  bool step(int c);
  void finish();
  bool fail(std::string_view reason) {
    error_ = reason;
    return false;
  }
  bool fail_with(core::Status status) {
    error_ = std::move(status.error());
    return false;
  }

  // Bytes come back as 0 to 255, so no byte can equal kEof. Negative positions also give kEof.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof;
  }
  std::string_view rest() const { return in_.substr(static_cast<std::size_t>(p_)); }
  // The byte at p_ is excluded, so at a delimiter this is exactly the text before it.
  std::string_view buffer() const { return in_.substr(buf_begin_, static_cast<std::size_t>(p_) - buf_begin_); }
  bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }
  // Offsets are uint32_t. run() limits input length so this cannot truncate.
  std::uint32_t size() const { return static_cast<std::uint32_t>(out_.size()); }
  // End of the run of ordinary bytes starting at p_ (which the caller has already judged
  // ordinary): the next byte in `stops`, or the input's end.
  std::size_t run_end(const EncodeSet& stops) const {
    for (std::size_t i = static_cast<std::size_t>(p_) + 1; i < in_.size(); ++i) {
      const auto c = static_cast<unsigned char>(in_[i]);
      // Bytes at or above 0x80 never stop a run, so multibyte UTF-8 stays inside one run.
      if (c < 0x80 && stops.contains(c)) return i;
    }
    return in_.size();
  }
  // Appends the run [p_, end) escaped and leaves p_ on its last byte.
  void take_run(std::size_t end, const EncodeSet& set) {
    append_encoded(out_, in_.substr(static_cast<std::size_t>(p_), end - static_cast<std::size_t>(p_)), set);
    // p_ is left on the run's last byte because run()'s loop increments it before the next step.
    p_ = static_cast<std::ptrdiff_t>(end) - 1;
  }
  bool base_is_file() const { return base_ != nullptr && base_->scheme() == "file"; }

  void write_scheme(std::string_view scheme);
  void set_no_host();
  void start_authority();
  void finish_credentials();
  void end_authority() { url_.path_begin_ = size(); }
  void empty_host();
  void copy_base_authority();
  void copy_base_query();
  void enter_path();
  void end_segment(int c);
  void shorten_path();
  void start_query();
  void start_fragment();

  std::string_view in_;
  std::string cleaned_;  // holds the input only when tabs, newlines or bad UTF-8 had to go
  const Url* base_;
  Url url_;
  // This aliases url_.href_. Assigning a whole Url to url_, as at 599, still writes through it.
  std::string& out_ = url_.href_;
  State state_ = State::kSchemeStart;
  std::ptrdiff_t p_ = 0;
  std::size_t buf_begin_ = 0;  // start of the pending authority, host or port text in in_
  std::size_t seg_begin_ = 0;  // position in out_ of the '/' opening the current path segment
  bool special_ = false;
  // Compared with the parsed port at 747. When the scheme has no default, this is empty and every
  // port is kept.
  std::optional<std::uint16_t> default_port_;
  // at_sign_seen_ marks that userinfo exists, and password_token_seen_ marks the first ':' in it.
  // inside_brackets_ lets an IPv6 host's colons pass kHost.
  bool at_sign_seen_ = false, password_token_seen_ = false, inside_brackets_ = false;
  std::string error_;
};

void Parser::preprocess() {
  while (!in_.empty() && is_c0_or_space(in_.front())) in_.remove_prefix(1);
  while (!in_.empty() && is_c0_or_space(in_.back())) in_.remove_suffix(1);
  // Scanning stops at the first tab or newline. Until then, it tracks whether every byte is ASCII.
  bool plain_ascii = true;
  for (char ch : in_) {
    if (is_tab_or_newline(ch)) {
      plain_ascii = false;
      break;
    }
    plain_ascii = plain_ascii && static_cast<unsigned char>(ch) < 0x80;
  }
  // With no tab or newline and valid UTF-8 (pure ASCII included), in_ is used as is, without a
  // copy.
  if (plain_ascii || (in_.find_first_of("\t\n\r") == std::string_view::npos && is_valid_utf8(in_))) return;
  std::string stripped;
  stripped.reserve(in_.size());
  for (char ch : in_) {
    if (!is_tab_or_newline(ch)) stripped += ch;
  }
  cleaned_.reserve(stripped.size());
  append_utf8_replacing_errors(stripped, cleaned_);
  // in_ now views cleaned_, which this Parser owns, so the view stays valid for the whole run.
  in_ = cleaned_;
}

void Parser::write_scheme(std::string_view scheme) {
  // assign replaces whatever out_ held. For "HTTP", out_ becomes "http:" and scheme_end_ is 4, the
  // offset of ':'.
  out_.assign(scheme);
  for (char& ch : out_) ch = to_lower(ch);
  url_.scheme_end_ = size();
  out_ += ':';
  const SchemeInfo info = scheme_info(std::string_view(out_).substr(0, url_.scheme_end_));
  special_ = info.special;
  default_port_ = info.default_port;
}

void Parser::set_no_host() {
  // With no host, every authority offset collapses to just after ':' and no "//" is written.
  const std::uint32_t pos = url_.scheme_end_ + 1;
  url_.username_begin_ = url_.username_end_ = url_.password_end_ = url_.host_begin_ = url_.host_end_ = pos;
  url_.has_host_ = false;
  url_.port_.reset();
}

void Parser::start_authority() {
  out_ += "//";
  url_.has_host_ = true;
  url_.username_begin_ = url_.username_end_ = url_.password_end_ = url_.host_begin_ = size();
  at_sign_seen_ = password_token_seen_ = false;
}

void Parser::finish_credentials() {
  if (at_sign_seen_) {
    // With no ':' in the userinfo, everything written so far is the username.
    if (!password_token_seen_) url_.username_end_ = size();
    url_.password_end_ = size();
    if (password_token_seen_ && url_.password_end_ == url_.username_end_ + 1) {
      out_.pop_back();  // an empty password leaves no ':'
      url_.password_end_ = url_.username_end_;
    }
    // Nothing written means no '@': ":@h" writes ':', drops it above, and serialises with no
    // userinfo at all.
    if (size() != url_.username_begin_) out_ += '@';
  } else {
    url_.username_end_ = url_.password_end_ = size();
  }
  url_.host_begin_ = size();
}

void Parser::empty_host() {
  start_authority();
  finish_credentials();
  url_.host_end_ = size();
  end_authority();
}

void Parser::copy_base_authority() {
  if (!base_->has_host_) {
    set_no_host();
    return;
  }
  // The base's authority text and offsets can be reused because out_ already holds the same scheme
  // text as the base here.
  const std::uint32_t from = base_->scheme_end_ + 1;
  out_.append(base_->href_, from, base_->path_begin_ - from);
  url_.username_begin_ = base_->username_begin_;
  url_.username_end_ = base_->username_end_;
  url_.password_end_ = base_->password_end_;
  url_.host_begin_ = base_->host_begin_;
  url_.host_end_ = base_->host_end_;
  url_.port_ = base_->port_;
  url_.has_host_ = true;
}

void Parser::copy_base_query() {
  if (const auto q = base_->query()) {
    // start_query writes the '?' and switches state. Callers that go on to a fragment then switch
    // state again.
    start_query();
    out_ += *q;
  }
}

void Parser::enter_path() {
  seg_begin_ = out_.size();
  out_ += '/';
  state_ = State::kPath;
}

// For "/a/b/..", the text is cut back to "/a/b", shorten_path leaves "/a", and a non-slash
// terminator adds '/', giving "/a/". A slash terminator gets its '/' from enter_path instead.
void Parser::end_segment(int c) {
  const std::string_view segment = std::string_view(out_).substr(seg_begin_ + 1);
  if (is_double_dot(segment)) {
    out_.resize(seg_begin_);
    shorten_path();
    if (!is_slash(c)) out_ += '/';
  } else if (is_single_dot(segment)) {
    out_.resize(seg_begin_);
    if (!is_slash(c)) out_ += '/';
  } else if (seg_begin_ == url_.path_begin_ && is_windows_drive_letter(segment) && url_.scheme() == "file") {
    out_[seg_begin_ + 2] = ':';
  }
}

void Parser::shorten_path() {
  const std::string_view path = std::string_view(out_).substr(url_.path_begin_);
  // A lone drive letter ("/C:") is the root of a file URL and stays.
  if (path.size() == 3 && is_ascii_alpha(path[1]) && path[2] == ':' && url_.scheme() == "file") return;
  if (path.empty()) return;
  // Removes the last segment with its '/': "/a/b" becomes "/a".
  out_.resize(url_.path_begin_ + path.rfind('/'));
}

void Parser::start_query() {
  url_.query_begin_ = size();
  out_ += '?';
  state_ = State::kQuery;
}

void Parser::start_fragment() {
  url_.fragment_begin_ = size();
  out_ += '#';
  state_ = State::kFragment;
}

core::Result<Url> Parser::run() {
  preprocess();
  // Offsets are 32-bit; escaping can triple the input.
  const std::size_t base_size = base_ != nullptr ? base_->href_.size() : 0;
  // The limit keeps four times the input, plus the base's href copied in, within the uint32_t
  // offsets.
  if (in_.size() > (std::numeric_limits<std::uint32_t>::max() - base_size) / 4) return core::error("URL too long");
  out_.reserve(in_.size() + 8);
  for (p_ = 0;; ++p_) {
    if (!step(at(p_))) return core::error(std::move(error_));
    // The check uses p_ after the step. A step that steps back at end of input runs again with
    // kEof in its new state.
    if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
  }
  finish();
  return std::move(url_);
}

bool Parser::step(int c) {
  switch (state_) {
    case State::kSchemeStart:
      if (is_ascii_alpha(c)) {
        state_ = State::kScheme;
      } else {
        state_ = State::kNoScheme;
        // The same byte is reread by kNoScheme.
        --p_;
      }
      break;

    case State::kScheme:
      if (is_scheme_char(c)) {
        while (is_scheme_char(at(p_ + 1))) ++p_;
        break;
      }
      if (c != ':') {
        state_ = State::kNoScheme;  // not a scheme after all: start over as a relative URL
        // The loop's increment makes this 0, so the whole input is reread. out_ is still empty
        // here.
        p_ = -1;
        break;
      }
      // The scheme is in_[0, p_) because preprocess trimmed any leading bytes.
      write_scheme(in_.substr(0, static_cast<std::size_t>(p_)));
      if (url_.scheme() == "file") {
        state_ = State::kFile;
      } else if (special_ && base_ != nullptr && base_->scheme() == url_.scheme()) {
        state_ = State::kSpecialRelativeOrAuthority;
      } else if (special_) {
        state_ = State::kSpecialAuthoritySlashes;
      } else if (at(p_ + 1) == '/') {
        state_ = State::kPathOrAuthority;
        // The '/' is consumed here. kPathOrAuthority checks for the second one.
        ++p_;
      } else {
        set_no_host();
        url_.opaque_path_ = true;
        url_.path_begin_ = size();
        state_ = State::kOpaquePath;
      }
      break;

    case State::kNoScheme:
      if (base_ == nullptr) return fail("relative URL without a base");
      // Only a lone fragment can resolve against an opaque-path base.
      if (base_->opaque_path_ && c != '#') return fail("relative URL with a cannot-be-a-base base");
      if (base_->opaque_path_) {
        url_ = *base_;
        // The base's fragment is dropped. special_ comes from the base because write_scheme is not
        // called on this path.
        if (url_.fragment_begin_) out_.resize(*url_.fragment_begin_);
        special_ = base_->is_special();
        start_fragment();
      } else if (base_->scheme() != "file") {
        state_ = State::kRelative;
        --p_;
      } else {
        state_ = State::kFile;
        --p_;
      }
      break;

    case State::kSpecialRelativeOrAuthority:
      if (c == '/' && at(p_ + 1) == '/') {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        ++p_;
      } else {
        state_ = State::kRelative;
        --p_;
      }
      break;

    case State::kPathOrAuthority:
      if (c == '/') {
        start_authority();
        // The host text starts after the second '/'. Nothing is written until '@' or the end
        // decides whether it is userinfo.
        buf_begin_ = static_cast<std::size_t>(p_ + 1);
        state_ = State::kAuthority;
      } else {
        set_no_host();
        end_authority();
        enter_path();
        // The consumed '/' is the one enter_path writes, so "foo:/bar" stays "foo:/bar".
        --p_;
      }
      break;

    case State::kRelative:
      // out_ is empty when arriving from kNoScheme, but already holds the scheme when arriving
      // from kScheme.
      if (out_.empty()) write_scheme(base_->scheme());
      if (is_slash(c)) {
        state_ = State::kRelativeSlash;
        break;
      }
      copy_base_authority();
      end_authority();
      out_ += base_->pathname();
      if (c == '?') {
        start_query();
      } else if (c == '#') {
        copy_base_query();
        start_fragment();
      } else if (c != kEof) {
        shorten_path();
        enter_path();
        --p_;
      } else {
        // End of input keeps the base's path and query and drops only its fragment.
        copy_base_query();
      }
      break;

    case State::kRelativeSlash:
      if (special_ && (c == '/' || c == '\\')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        start_authority();
        buf_begin_ = static_cast<std::size_t>(p_ + 1);
        state_ = State::kAuthority;
      } else {
        copy_base_authority();
        end_authority();
        // "/x" keeps the base authority with a new absolute path. The '/' already read is the one
        // enter_path writes.
        enter_path();
        --p_;
      }
      break;

    case State::kSpecialAuthoritySlashes:
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      // This consumes "//" if present. Otherwise the byte is reread, and the next state skips
      // whatever slashes remain.
      if (c == '/' && at(p_ + 1) == '/')
        ++p_;
      else
        --p_;
      break;

    case State::kSpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        start_authority();
        buf_begin_ = static_cast<std::size_t>(p_);
        state_ = State::kAuthority;
        --p_;
      }
      break;

    case State::kAuthority:
      if (c == '@') {
        // An earlier '@' is kept as "%40" before this chunk: "a@b@h" yields userinfo "a%40b".
        if (at_sign_seen_) out_ += "%40";
        at_sign_seen_ = true;
        for (char ch : buffer()) {
          // Only the first ':' across all chunks splits off the password. Later ones are escaped.
          if (ch == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            url_.username_end_ = size();
            out_ += ':';
            continue;
          }
          append_encoded(out_, ch, kUserinfoSet);
        }
        buf_begin_ = static_cast<std::size_t>(p_ + 1);
      } else if (c == kEof || c == '?' || c == '#' || is_slash(c)) {
        if (at_sign_seen_ && buffer().empty()) return fail("empty host");
        // The pending text is scanned again, this time in kHost.
        p_ = static_cast<std::ptrdiff_t>(buf_begin_) - 1;  // reread the pending text as the host
        finish_credentials();
        inside_brackets_ = false;
        state_ = State::kHost;
      } else {
        p_ = static_cast<std::ptrdiff_t>(run_end(special_ ? kAuthorityStopsSpecial : kAuthorityStops)) - 1;
      }
      break;

    case State::kHost:
      // A ':' inside "[...]" belongs to the IPv6 address. The brackets stay in the text given to
      // append_host.
      if (c == ':' && !inside_brackets_) {
        if (buffer().empty()) return fail("empty host");
        if (auto status = append_host(buffer(), special_, out_); !status) return fail_with(std::move(status));
        url_.host_end_ = size();
        buf_begin_ = static_cast<std::size_t>(p_ + 1);
        state_ = State::kPort;
      } else if (c == kEof || c == '?' || c == '#' || is_slash(c)) {
        // Only special schemes need a host. At ':' (717), an empty host fails for every scheme.
        if (special_ && buffer().empty()) return fail("empty host");
        if (auto status = append_host(buffer(), special_, out_); !status) return fail_with(std::move(status));
        url_.host_end_ = size();
        end_authority();
        state_ = State::kPathStart;
        --p_;
      } else if (c == '[') {
        inside_brackets_ = true;
      } else if (c == ']') {
        inside_brackets_ = false;
      } else {
        p_ = static_cast<std::ptrdiff_t>(run_end(special_ ? kHostStopsSpecial : kHostStops)) - 1;
      }
      break;

    case State::kPort:
      // Digits only extend buffer(). Nothing is written until the port ends.
      if (is_ascii_digit(c)) break;
      if (c == kEof || c == '?' || c == '#' || is_slash(c)) {
        if (!buffer().empty()) {
          std::uint32_t port = 0;
          for (char ch : buffer()) {
            port = port * 10 + static_cast<std::uint32_t>(ch - '0');
            // The check on each digit keeps port far below uint32_t overflow.
            if (port > 65535) return fail("invalid port number");
          }
          if (port != default_port_) {
            out_ += ':';
            out_ += std::to_string(port);
            url_.port_ = static_cast<std::uint16_t>(port);
          }
        }
        end_authority();
        state_ = State::kPathStart;
        --p_;
      } else {
        // Any other byte, as in "h:8a", fails.
        return fail("invalid port number");
      }
      break;

    case State::kFile:
      if (out_.empty()) write_scheme("file");
      if (c == '/' || c == '\\') {
        state_ = State::kFileSlash;
      } else if (base_is_file()) {
        copy_base_authority();
        end_authority();
        out_ += base_->pathname();
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          copy_base_query();
          start_fragment();
        } else if (c != kEof) {
          if (!starts_with_windows_drive_letter(rest()))
            shorten_path();
          else
            out_.resize(url_.path_begin_);  // a drive letter replaces the base path
          enter_path();
          --p_;
        } else {
          copy_base_query();
        }
      } else {
        // With no file base, the URL gets an empty host and the byte is reread as the path's
        // start.
        empty_host();
        enter_path();
        --p_;
      }
      break;

    case State::kFileSlash:
      if (c == '/' || c == '\\') {
        start_authority();
        // File URLs never parse userinfo. This only places the empty userinfo offsets.
        finish_credentials();
        buf_begin_ = static_cast<std::size_t>(p_ + 1);
        state_ = State::kFileHost;
        break;
      }
      if (base_is_file()) {
        copy_base_authority();
        end_authority();
        const std::string_view base_path = base_->pathname();
        if (!starts_with_windows_drive_letter(rest()) && base_path.size() >= 3 && is_ascii_alpha(base_path[1]) &&
            base_path[2] == ':' && (base_path.size() == 3 || base_path[3] == '/')) {
          out_ += base_path.substr(0, 3);
        }
      } else {
        empty_host();
      }
      enter_path();
      --p_;
      break;

    case State::kFileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        const std::string_view host = buffer();
        // The terminator is reread, in kPath for the drive-letter case and in kPathStart
        // otherwise.
        --p_;
        if (is_windows_drive_letter(host)) {
          // "file://C:/x": the drive letter is the first path segment, not a host.
          url_.host_end_ = size();
          end_authority();
          enter_path();
          out_ += host;
          break;
        }
        if (!host.empty()) {
          if (auto status = append_host(host, true, out_); !status) return fail_with(std::move(status));
          // Compared after append_host has serialised it. "localhost" becomes the empty host.
          if (std::string_view(out_).substr(url_.host_begin_) == "localhost") out_.resize(url_.host_begin_);
        }
        url_.host_end_ = size();
        end_authority();
        state_ = State::kPathStart;
      }
      break;

    case State::kPathStart:
      if (special_) {
        enter_path();
        // A special URL always gets a path starting with '/'. A slash or backslash here is that
        // '/'.
        if (c != '/' && c != '\\') --p_;
      } else if (c == '?') {
        start_query();
      } else if (c == '#') {
        start_fragment();
      } else if (c != kEof) {
        enter_path();
        if (c != '/') --p_;
      }
      break;

    case State::kPath:
      if (c == kEof || c == '?' || c == '#' || is_slash(c)) {
        // Each segment is checked for dots or a drive letter only once it is complete.
        end_segment(c);
        if (c == '?')
          start_query();
        else if (c == '#')
          start_fragment();
        else if (c != kEof)
          enter_path();
      } else {
        take_run(run_end(special_ ? kPathStopsSpecial : kPathStops), kPathSet);
      }
      break;

    case State::kOpaquePath:
      if (c == '?') {
        start_query();
      } else if (c == '#') {
        start_fragment();
      } else if (c == ' ') {
        // A space before "?" or "#" is escaped so the path cannot end in a bare space.
        const int next = at(p_ + 1);
        out_ += next == '?' || next == '#' ? "%20" : " ";
      } else if (c != kEof) {
        // The run stops at '?', '#' and ' '. Other bytes are escaped only as kC0ControlSet
        // requires.
        take_run(run_end(kOpaquePathStops), kC0ControlSet);
      }
      break;

    case State::kQuery:
      if (c == '#')
        start_fragment();
      else if (c != kEof)
        take_run(run_end(kQueryStops), special_ ? kSpecialQuerySet : kQuerySet);
      break;

    case State::kFragment:
      // Everything to the end is fragment, so one run takes it all.
      if (c != kEof) take_run(in_.size(), kFragmentSet);
      break;
  }
  return true;
}

void Parser::finish() {
  // A host-less path starting with an empty segment would read back as a host: "/." keeps it a path.
  if (!url_.has_host_ && !url_.opaque_path_ && std::string_view(out_).substr(url_.path_begin_).starts_with("//")) {
    out_.insert(url_.path_begin_, "/.");
    url_.path_begin_ += 2;
    // The inserted two bytes push every later offset forward.
    if (url_.query_begin_) *url_.query_begin_ += 2;
    if (url_.fragment_begin_) *url_.fragment_begin_ += 2;
  }
  // The path ends where the query or fragment begins, or at the end of href.
  url_.path_end_ = url_.query_begin_ ? *url_.query_begin_ : url_.fragment_begin_ ? *url_.fragment_begin_ : size();
}

core::Result<Url> Url::parse(std::string_view input) {
  return Parser(input, nullptr).run();
}

core::Result<Url> Url::parse(std::string_view input, const Url& base) {
  // A base with an empty href is treated by the constructor as no base at all.
  return Parser(input, &base).run();
}

}  // namespace url
