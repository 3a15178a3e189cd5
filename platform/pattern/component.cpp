// Component compilation and matching.
#include "pattern/component.hpp"

#include <re2/re2.h>

#include <algorithm>

namespace pattern {

namespace {

// ASCII-only case folding: setting bit 0x20 lowers A–Z, and every other byte, including UTF-8 and
// the digits of percent escapes, must match exactly.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

// The caller must make sure `lit` fits at `pos`: the case-insensitive loop indexes `input` without
// checking. Each caller below checks sizes first.
bool equal_at(std::string_view input, std::size_t pos, std::string_view lit, bool icase) {
  if (!icase) return input.compare(pos, lit.size(), lit) == 0;
  for (std::size_t i = 0; i < lit.size(); ++i)
    if (lower(input[pos + i]) != lower(lit[i])) return false;
  return true;
}

// The case-insensitive search tries every start in turn, so it costs input length times literal
// length. An empty literal is found at `from`.
std::size_t find(std::string_view input, std::string_view lit, std::size_t from, bool icase) {
  if (!icase) return input.find(lit, from);
  if (lit.size() > input.size()) return std::string_view::npos;
  for (std::size_t i = from; i + lit.size() <= input.size(); ++i)
    if (equal_at(input, i, lit, true)) return i;
  return std::string_view::npos;
}

// Fixed text and plain "*" wildcards only: those match without a regexp.
bool is_direct(const std::vector<Part>& parts) {
  // A modifier ("?", "*", "+") or any named or regexp part sends the component to RE2.
  return std::all_of(parts.begin(), parts.end(), [](const Part& p) {
    return p.modifier == Part::Modifier::kNone &&
           (p.type == Part::Type::kFixedText || p.type == Part::Type::kFullWildcard);
  });
}

}  // namespace

core::Result<Component> Component::compile(std::string_view pattern, EncodingCallback encode,
                                           const PartOptions& options) {
  auto parts = parse_pattern_string(pattern, options, encode);
  if (!parts) return std::unexpected(std::move(parts.error()));
  Component c;
  c.ignore_case_ = options.ignore_case;
  c.pattern_string_ = generate_pattern_string(*parts, options);
  c.has_regexp_groups_ =
      std::any_of(parts->begin(), parts->end(), [](const Part& p) { return p.type == Part::Type::kRegexp; });
  if (is_direct(*parts)) {
    c.literals_.emplace_back();
    for (const Part& p : *parts) {
      if (p.type == Part::Type::kFixedText) {
        c.literals_.back() += p.value;
        continue;
      }
      c.literals_.back() += p.prefix;
      // Adjacent stars are one star.
      if (!c.literals_.back().empty() || c.literals_.size() == 1) c.literals_.emplace_back();
      c.literals_.back() += p.suffix;
    }
    // One literal means no star at all. {"", ""} is a lone star and matches anything.
    if (c.literals_.size() == 1)
      c.kind_ = Kind::kExact;
    else if (c.literals_.size() == 2 && c.literals_[0].empty() && c.literals_[1].empty())
      c.kind_ = Kind::kAny;
    else
      c.kind_ = Kind::kWildcards;
    return c;
  }
  auto source = generate_regexp(*parts, options);
  if (!source) return core::error("invalid regular expression in pattern '" + std::string(pattern) + "': " + source.error());
  RE2::Options re2_options;
  // With logging off, a bad regexp is reported only through `regex->error()` below.
  re2_options.set_log_errors(false);
  re2_options.set_case_sensitive(!options.ignore_case);
  auto regex = std::make_shared<const RE2>(*source, re2_options);
  if (!regex->ok())
    return core::error("invalid regular expression in pattern '" + std::string(pattern) + "': " + regex->error());
  c.regex_ = std::move(regex);
  c.kind_ = Kind::kRegex;
  return c;
}

bool Component::matches(std::string_view input) const {
  switch (kind_) {
    case Kind::kAny:
      return true;
    case Kind::kRegex:
      // FullMatch anchors both ends, so the regexp must cover the whole input.
      return RE2::FullMatch(re2::StringPiece(input.data(), input.size()), *regex_);
    case Kind::kExact:
      return input.size() == literals_[0].size() && equal_at(input, 0, literals_[0], ignore_case_);
    case Kind::kWildcards:
      break;
  }
  const std::string_view first = literals_.front();
  const std::string_view last = literals_.back();
  // The size check keeps the first and last literals from overlapping. "ab*ba" on "aba" fails
  // here, even though "ab" starts the input and "ba" ends it.
  if (input.size() < first.size() + last.size()) return false;
  if (!equal_at(input, 0, first, ignore_case_)) return false;
  if (!equal_at(input, input.size() - last.size(), last, ignore_case_)) return false;
  // Middle literals in order, each at its leftmost place: with only "*" between them, taking
  // the earliest match never loses one that a later choice would find.
  const std::string_view middle = input.substr(first.size(), input.size() - first.size() - last.size());
  // `pos` moves past each match, so every middle literal is searched only after the one before it.
  std::size_t pos = 0;
  for (std::size_t i = 1; i + 1 < literals_.size(); ++i) {
    const std::size_t at = find(middle, literals_[i], pos, ignore_case_);
    if (at == std::string_view::npos) return false;
    pos = at + literals_[i].size();
  }
  return true;
}

// The protocol is tested as a pattern against each scheme name, so "http*" or "{http}s?" counts as
// special.
bool matches_special_scheme(const Component& protocol) {
  for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"})
    if (protocol.matches(scheme)) return true;
  return false;
}

}  // namespace pattern
