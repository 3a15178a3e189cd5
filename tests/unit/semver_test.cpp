// Semantic versions: the grammar and precedence.
#include <gtest/gtest.h>

#include "shell/semver.hpp"

namespace {

// Every accepted text must print back exactly, prerelease and build parts included.
TEST(Semver, ParseAndPrint) {
  for (const char* text : {"0.1.4", "1.2.0", "1.0.0-alpha.1", "1.0.0+build.5", "1.0.0-rc.1+sha.abc", "10.20.30"}) {
    const auto v = shell::Version::parse(text);
    ASSERT_TRUE(v) << text << ": " << v.error();
    EXPECT_EQ(v->to_string(), text);
  }
  // Refused: missing or extra parts, leading zeros in numbers and numeric prerelease identifiers,
  // empty identifiers, a prefix or leading blank, a non-numeric part, and a major number too large
  // to hold.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "v1.2.3", "1.2.x",
                           "1.2.3-a..b", "99999999999999999999.0.0", " 1.2.3"})
    EXPECT_FALSE(shell::Version::parse(text)) << text;
}

TEST(Semver, Precedence) {
  // Each is lower than the next.
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+build.1", "1.0.0+build.2", "1.0.1",
                           "1.1.0", "2.0.0"};
  // The loop compares each adjacent pair; build metadata counts here, so "1.0.0" sorts below
  // "1.0.0+build.1" and build.1 below build.2.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    const auto a = *shell::Version::parse(ordered[i]);
    const auto b = *shell::Version::parse(ordered[i + 1]);
    EXPECT_LT(a, b) << ordered[i] << " < " << ordered[i + 1];
  }
  // Two parses of the same text compare equal.
  EXPECT_EQ(*shell::Version::parse("1.2.0"), *shell::Version::parse("1.2.0"));
}

}  // namespace
