// Label glob tests: a table of pattern / label / match, and the patterns that do not compile.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pattern/glob.hpp"

namespace {

using pattern::LabelGlob;

// A match must cover the whole label, so "main" misses both "main2" and "xmain", and each compiled
// glob must report its pattern unchanged through source().
TEST(LabelGlob, MatchesWholeLabels) {
  struct Case {
    std::string_view pattern, label;
    bool expected;
  };
  // "?" takes one code point, so a two-byte character matches it. Inside a class, "!" and "^" both
  // negate, a leading "]" and a trailing "-" are literal, and a backslash escapes. The many-star
  // case against forty 'a' with no 'b' must return false.
  const Case cases[] = {
      // No wildcard: only the identical label.
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"", "a", false},
      // Stars.
      {"*", "", true},
      {"*", "anything at all", true},
      {"win-*", "win-", true},
      {"win-*", "win-12", true},
      {"win-*", "win", false},
      {"win-*", "xwin-1", false},
      {"*-settings", "app-settings", true},
      {"*-settings", "settings", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "abcbc", true},
      {"a*b*c", "aXbY", false},
      {"a*b*c", "acb", false},
      {"**", "x", true},
      {"*a*a*a*a*b", std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), false},
      // Question marks take one character (a code point).
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"?", "\xC3\xA9", true},
      {"w?n", "win", true},
      {"w?n", "wn", false},
      {"*?", "", false},
      // Classes.
      {"[abc]x", "ax", true},
      {"[abc]x", "dx", false},
      {"[a-z]", "q", true},
      {"[a-z]", "Q", false},
      {"[a-z]", "-", false},
      {"[a-z0-9_]*", "x_1", true},
      {"[!a]", "b", true},
      {"[!a]", "a", false},
      {"[!a]", "", false},
      {"[^a]", "a", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"[\\]]", "]", true},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
      {"[\xC3\xA0-\xC3\xBF]", "e", false},
      // Escapes make wildcard characters literal.
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"\\?", "?", true},
      {"\\[x\\]", "[x]", true},
      {"a\\\\b", "a\\b", true},
      // Labels have no separators: "/" is an ordinary character.
      {"a*", "a/b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pattern \"" << c.pattern << "\" label \"" << c.label << "\"");
    const auto glob = LabelGlob::compile(c.pattern);
    // Every pattern in this table is valid, so a compile failure stops the test and prints the
    // error.
    ASSERT_TRUE(glob.has_value()) << glob.error();
    EXPECT_EQ((*glob)->source(), c.pattern);
    EXPECT_EQ((*glob)->matches(c.label), c.expected);
  }
}

// Unclosed classes, a reversed range, a trailing backslash and a byte that is not UTF-8 all fail
// to compile, each with an error that mentions "label pattern".
TEST(LabelGlob, InvalidPatternsAreErrors) {
  for (std::string_view bad : {"[abc", "[", "[!", "[z-a]", "abc\\", "[a\\", "\xFF"}) {
    SCOPED_TRACE(bad);
    const auto glob = LabelGlob::compile(bad);
    ASSERT_FALSE(glob.has_value());
    EXPECT_NE(glob.error().find("label pattern"), std::string::npos);
  }
}

}  // namespace
