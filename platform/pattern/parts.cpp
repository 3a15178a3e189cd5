// The pattern-string parser: collects fixed text, named and regexp groups, wildcards and their
// modifiers, canonicalising fixed text as it goes.
#include "pattern/parts.hpp"

#include <algorithm>
#include <optional>

#include "pattern/js_regexp.hpp"
#include "pattern/tokenizer.hpp"
#include "url/utf8.hpp"

namespace pattern {

namespace {

constexpr std::string_view kFullWildcardRegexp = ".*";

// Lazy run of characters other than the delimiter, escaped for the regexp: with '/' this is
// "[^\/]+?", and with no delimiter "[^]+?". add_part compares regexps against this text to spot
// segment wildcards.
std::string segment_wildcard_regexp(const PartOptions& options) {
  std::string out = "[^";
  if (options.delimiter != 0) append_regexp_escaped(out, std::string_view(&options.delimiter, 1));
  out += "]+?";
  return out;
}

// Turns tokens into parts: fixed text gathers in pending_ and becomes one encoded kFixedText part
// when a group or the end arrives, so runs of text between groups stay whole and in order.
class PatternParser {
 public:
  PatternParser(std::vector<Token> tokens, const PartOptions& options, EncodingCallback encode)
      : tokens_(std::move(tokens)), options_(options), encode_(encode), segment_(segment_wildcard_regexp(options)) {}

  core::Result<std::vector<Part>> run();

 private:
  // Moves forward only when the current token has the wanted type; otherwise nothing is consumed
  // and nullptr comes back.
  const Token* try_consume(TokenType type) {
    if (tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::kOtherModifier)) return t;
    return try_consume(TokenType::kAsterisk);
  }
  // A '*' may stand for the group's pattern only when there is no name; after ":name" it is left
  // to be read as a modifier.
  const Token* try_consume_regexp_or_wildcard(const Token* name) {
    const Token* t = try_consume(TokenType::kRegexp);
    if (name == nullptr && t == nullptr) t = try_consume(TokenType::kAsterisk);
    return t;
  }
  // Joins plain and escaped character tokens; used for the prefix and suffix inside braces.
  std::string consume_text() {
    std::string out;
    for (;;) {
      const Token* t = try_consume(TokenType::kChar);
      if (t == nullptr) t = try_consume(TokenType::kEscapedChar);
      if (t == nullptr) return out;
      out += t->value;
    }
  }
  core::Status require(TokenType type, std::string_view what) {
    if (try_consume(type) != nullptr) return {};
    const Token& t = tokens_[index_];
    return core::error("expected " + std::string(what) + " at position " + std::to_string(t.index) +
                       (t.type == TokenType::kEnd ? " (end of pattern)" : " but found '" + std::string(t.value) + "'"));
  }
  core::Status flush_pending();
  core::Status add_part(std::string prefix, const Token* name, const Token* regexp_or_wildcard, std::string suffix,
                        const Token* modifier);

  std::vector<Token> tokens_;
  PartOptions options_;
  EncodingCallback encode_;
  std::string segment_;
  std::vector<Part> parts_;
  std::string pending_;
  std::size_t index_ = 0;
  int next_numeric_name_ = 0;
};

core::Result<std::vector<Part>> PatternParser::run() {
  while (index_ < tokens_.size()) {
    const Token* char_token = try_consume(TokenType::kChar);
    const Token* name = try_consume(TokenType::kName);
    const Token* regexp = try_consume_regexp_or_wildcard(name);
    if (name != nullptr || regexp != nullptr) {
      std::string prefix = char_token != nullptr ? std::string(char_token->value) : std::string();
      // A character before a group becomes its prefix only when it is exactly the prefix option:
      // with '/', "/:id" gives prefix "/", while "a:id" sends 'a' to the pending fixed text.
      if (!prefix.empty() && !(prefix.size() == 1 && prefix[0] == options_.prefix && options_.prefix != 0)) {
        pending_ += prefix;
        prefix.clear();
      }
      // Text gathered so far is emitted before the new part so that parts keep their order in the
      // pattern.
      if (auto s = flush_pending(); !s) return std::unexpected(std::move(s.error()));
      const Token* modifier = try_consume_modifier();
      if (auto s = add_part(std::move(prefix), name, regexp, {}, modifier); !s)
        return std::unexpected(std::move(s.error()));
      continue;
    }
    const Token* fixed = char_token;
    if (fixed == nullptr) fixed = try_consume(TokenType::kEscapedChar);
    if (fixed != nullptr) {
      pending_ += fixed->value;
      continue;
    }
    if (try_consume(TokenType::kOpen) != nullptr) {
      std::string prefix = consume_text();
      name = try_consume(TokenType::kName);
      regexp = try_consume_regexp_or_wildcard(name);
      std::string suffix = consume_text();
      if (auto s = require(TokenType::kClose, "'}'"); !s) return std::unexpected(std::move(s.error()));
      const Token* modifier = try_consume_modifier();
      if (auto s = add_part(std::move(prefix), name, regexp, std::move(suffix), modifier); !s)
        return std::unexpected(std::move(s.error()));
      continue;
    }
    // Neither text nor a group is next, so the pending text is emitted and only the end of the
    // pattern may follow; consuming it ends the loop.
    if (auto s = flush_pending(); !s) return std::unexpected(std::move(s.error()));
    if (auto s = require(TokenType::kEnd, "end of pattern"); !s) return std::unexpected(std::move(s.error()));
  }
  return std::move(parts_);
}

core::Status PatternParser::flush_pending() {
  if (pending_.empty()) return {};
  // On a failed encoding pending_ keeps its text and the error is returned.
  auto encoded = encode_(pending_);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  pending_.clear();
  Part part;
  part.value = std::move(*encoded);
  parts_.push_back(std::move(part));
  return {};
}

core::Status PatternParser::add_part(std::string prefix, const Token* name, const Token* regexp_or_wildcard,
                                     std::string suffix, const Token* modifier_token) {
  Part::Modifier modifier = Part::Modifier::kNone;
  if (modifier_token != nullptr) {
    // "?" is optional and "*" zero-or-more; any other modifier token counts as one-or-more.
    if (modifier_token->value == "?")
      modifier = Part::Modifier::kOptional;
    else if (modifier_token->value == "*")
      modifier = Part::Modifier::kZeroOrMore;
    else
      modifier = Part::Modifier::kOneOrMore;
  }
  // "{text}" alone is plain text and joins its neighbours.
  if (name == nullptr && regexp_or_wildcard == nullptr && modifier == Part::Modifier::kNone) {
    // Unencoded here; flush_pending encodes it together with the surrounding text.
    pending_ += prefix;
    return {};
  }
  if (auto s = flush_pending(); !s) return s;
  if (name == nullptr && regexp_or_wildcard == nullptr) {
    // "{text}?": fixed text with a modifier stays a part of its own.
    if (!suffix.empty()) return core::error("group without a name or regexp has text after its prefix");
    // "{}" with a modifier yields no part at all.
    if (prefix.empty()) return {};
    auto encoded = encode_(prefix);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    Part part;
    part.value = std::move(*encoded);
    part.modifier = modifier;
    parts_.push_back(std::move(part));
    return {};
  }

  std::string regexp_value;
  if (regexp_or_wildcard == nullptr)
    regexp_value = segment_;
  else if (regexp_or_wildcard->type == TokenType::kAsterisk)
    regexp_value = kFullWildcardRegexp;
  else
    regexp_value = regexp_or_wildcard->value;

  Part part;
  part.type = Part::Type::kRegexp;
  // A regexp spelled exactly like a wildcard becomes that wildcard, so with '/' ":id([^\/]+?)" and
  // ":id" give the same part, and "(.*)" the same as "*".
  if (regexp_value == segment_) {
    part.type = Part::Type::kSegmentWildcard;
    regexp_value.clear();
  } else if (regexp_value == kFullWildcardRegexp) {
    part.type = Part::Type::kFullWildcard;
    regexp_value.clear();
  }
  if (name != nullptr) {
    part.name = name->value;
  } else {
    // Unnamed groups are numbered from 0 in the order they appear.
    part.name = std::to_string(next_numeric_name_++);
  }
  for (const Part& p : parts_) {
    if (p.name == part.name) return core::error("duplicate group name '" + part.name + "'");
  }
  // Prefix and suffix are encoded separately from any neighbouring fixed text.
  auto encoded_prefix = encode_(prefix);
  if (!encoded_prefix) return std::unexpected(std::move(encoded_prefix.error()));
  auto encoded_suffix = encode_(suffix);
  if (!encoded_suffix) return std::unexpected(std::move(encoded_suffix.error()));
  part.value = std::move(regexp_value);
  part.modifier = modifier;
  part.prefix = std::move(*encoded_prefix);
  part.suffix = std::move(*encoded_suffix);
  parts_.push_back(std::move(part));
  return {};
}

std::string_view modifier_text(Part::Modifier m) {
  switch (m) {
    case Part::Modifier::kOptional:
      return "?";
    case Part::Modifier::kZeroOrMore:
      return "*";
    case Part::Modifier::kOneOrMore:
      return "+";
    case Part::Modifier::kNone:
      break;
  }
  // kNone maps to an empty view, so appending it adds nothing.
  return {};
}

// Backslash-escapes the characters the pattern syntax gives meaning to, so the written text parses
// back to the same fixed text.
void append_pattern_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '+' || c == '*' || c == '?' || c == ':' || c == '{' || c == '}' || c == '(' || c == ')' || c == '\\')
      out += '\\';
    out += c;
  }
}

// Tests only the first code point, reading at least one byte.
bool starts_with_name_code_point(std::string_view text) {
  if (text.empty()) return false;
  const std::size_t len = std::max<std::size_t>(1, url::detail::utf8_sequence_length(text));
  return is_name_code_point(text.substr(0, len), false);
}

}  // namespace

// Puts a backslash before each regexp metacharacter, '/' included; every other byte, including
// those of multi-byte characters, is copied as is.
void append_regexp_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '.':
      case '+':
      case '*':
      case '?':
      case '^':
      case '$':
      case '{':
      case '}':
      case '(':
      case ')':
      case '[':
      case ']':
      case '|':
      case '/':
      case '\\':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
}

core::Result<std::vector<Part>> parse_pattern_string(std::string_view input, const PartOptions& options,
                                                     EncodingCallback encode) {
  auto tokens = tokenize(input, TokenizePolicy::kStrict);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  return PatternParser(std::move(*tokens), options, encode).run();
}

core::Result<std::string> generate_regexp(const std::vector<Part>& parts, const PartOptions& options) {
  std::string out = "^";
  for (const Part& part : parts) {
    const std::string_view mod = modifier_text(part.modifier);
    if (part.type == Part::Type::kFixedText) {
      if (part.modifier == Part::Modifier::kNone) {
        append_regexp_escaped(out, part.value);
      } else {
        // Fixed text with a modifier is wrapped in a non-capturing group so the modifier covers
        // all of it.
        out += "(?:";
        append_regexp_escaped(out, part.value);
        out += ')';
        out += mod;
      }
      continue;
    }
    std::string value;
    if (part.type == Part::Type::kSegmentWildcard) {
      // With no delimiter a segment wildcard matches any characters, line breaks included, lazily.
      value = options.delimiter != 0 ? segment_wildcard_regexp(options) : std::string("[\\s\\S]+?");
    } else if (part.type == Part::Type::kFullWildcard) {
      value = kFullWildcardRegexp;
    } else {
      auto translated = translate_js_regexp(part.value);
      // The error names the offending regexp so it can be told apart from others in the same
      // pattern.
      if (!translated) return core::error("(" + part.value + "): " + translated.error());
      value = std::move(*translated);
    }
    const bool repeats = part.modifier == Part::Modifier::kZeroOrMore || part.modifier == Part::Modifier::kOneOrMore;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (!repeats) {
        out += '(' + value + ')';
        out += mod;
      } else {
        // For a repeated group the capture wraps the whole repetition: "((?:v)+)" rather than
        // "(v)+".
        out += "((?:" + value + ')';
        out += mod;
        out += ')';
      }
      continue;
    }
    if (!repeats) {
      // An optional '/'-prefixed segment comes out as "(?:\/([^\/]+?))?", making the prefix
      // optional with the value.
      out += "(?:";
      append_regexp_escaped(out, part.prefix);
      out += '(' + value + ')';
      append_regexp_escaped(out, part.suffix);
      out += ')';
      out += mod;
      continue;
    }
    // Repeats with a prefix or suffix: the prefix leads each repeat but the first, the suffix
    // trails each but the last.
    out += "(?:";
    append_regexp_escaped(out, part.prefix);
    // For prefix "/" and modifier '+' this writes "(?:\/((?:v)(?:\/(?:v))*))": one capture holds
    // every repeat and the separators between them.
    out += "((?:" + value + ")(?:";
    append_regexp_escaped(out, part.suffix);
    append_regexp_escaped(out, part.prefix);
    out += "(?:" + value + "))*)";
    append_regexp_escaped(out, part.suffix);
    out += ')';
    // For zero-or-more the whole group, prefix included, becomes optional.
    if (part.modifier == Part::Modifier::kZeroOrMore) out += '?';
  }
  out += '$';
  return out;
}

std::string generate_pattern_string(const std::vector<Part>& parts, const PartOptions& options) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    const std::string_view modifier = modifier_text(part.modifier);
    if (part.type == Part::Type::kFixedText) {
      if (part.modifier == Part::Modifier::kNone) {
        append_pattern_escaped(out, part.value);
      } else {
        out += '{';
        append_pattern_escaped(out, part.value);
        out += '}';
        out += modifier;
      }
      continue;
    }
    // Names starting with a digit were assigned automatically and are not written back.
    const bool custom_name = !part.name.empty() && !(part.name[0] >= '0' && part.name[0] <= '9');
    // Braces are needed whenever the prefix is anything other than the single prefix character, or
    // a suffix exists.
    bool grouping = !part.suffix.empty() ||
                    (!part.prefix.empty() && !(part.prefix.size() == 1 && part.prefix[0] == options.prefix));
    // A following name character or numbered group would read as part of this name.
    if (!grouping && custom_name && part.type == Part::Type::kSegmentWildcard &&
        part.modifier == Part::Modifier::kNone && next != nullptr && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == Part::Type::kFixedText)
        grouping = starts_with_name_code_point(next->value);
      else
        grouping = !next->name.empty() && next->name[0] >= '0' && next->name[0] <= '9';
    }
    // Text ending in the prefix character would become this part's prefix.
    if (!grouping && part.prefix.empty() && previous != nullptr && previous->type == Part::Type::kFixedText &&
        options.prefix != 0 && !previous->value.empty() && previous->value.back() == options.prefix)
      grouping = true;
    if (grouping) out += '{';
    append_pattern_escaped(out, part.prefix);
    if (custom_name) out += ':' + part.name;
    if (part.type == Part::Type::kRegexp) {
      out += '(' + part.value + ')';
    } else if (part.type == Part::Type::kSegmentWildcard && !custom_name) {
      out += '(' + (options.delimiter != 0 ? segment_wildcard_regexp(options) : std::string("[^]+?")) + ')';
    } else if (part.type == Part::Type::kFullWildcard) {
      // A bare '*' straight after a name, regexp or wildcard without a modifier would be read back
      // as that part's modifier, so "(.*)" is written there instead.
      if (!custom_name && (previous == nullptr || previous->type == Part::Type::kFixedText ||
                           previous->modifier != Part::Modifier::kNone || grouping || !part.prefix.empty()))
        out += '*';
      else
        out += '(' + std::string(kFullWildcardRegexp) + ')';
    }
    // A suffix starting with a name character would otherwise lengthen the name: name "id" with
    // suffix "x" is written "{:id\x}".
    if (part.type == Part::Type::kSegmentWildcard && custom_name && starts_with_name_code_point(part.suffix))
      out += '\\';
    append_pattern_escaped(out, part.suffix);
    if (grouping) out += '}';
    // The modifier follows the closing brace, so it applies to the whole group.
    out += modifier;
  }
  return out;
}

}  // namespace pattern
