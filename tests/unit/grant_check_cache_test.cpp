// The grant check remembers the last callers' parsed origins and what each origin pattern said of
// them: what it remembers must never answer for another table, nor for another caller.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pattern/glob.hpp"
#include "pattern/url_pattern.hpp"
#include "shell/bridge.hpp"

namespace {

// One key, `set_badge`, granted to window `main` when the caller matches `origin`.
std::optional<shell::AccessControl> table_for(const std::string& origin) {
  auto pattern = pattern::UrlPattern::compile_grant_origin(origin);
  auto glob = pattern::LabelGlob::compile("main");
  if (!pattern || !glob) return std::nullopt;
  shell::AccessControl access;
  access.has_app_manifest = true;
  access.allowed["set_badge"].push_back({shell::GrantOrigin{*pattern}, {*glob}, {}, std::nullopt});
  return access;
}

TEST(GrantCheckCache, NeverAnswersForAnotherTable) {
  // Tables built and dropped in turn reuse the same memory: a pattern remembered by address alone
  // would let the first table's answer stand for the next.
  for (int round = 0; round < 20; ++round) {
    const std::string granted = round % 2 == 0 ? "https://a.test" : "https://b.test";
    const std::string other = round % 2 == 0 ? "https://b.test" : "https://a.test";
    auto access = table_for(granted);
    ASSERT_TRUE(access);
    EXPECT_TRUE(shell::is_call_allowed(*access, "set_badge", "main", "main", granted)) << round;
    EXPECT_FALSE(shell::is_call_allowed(*access, "set_badge", "main", "main", other)) << round;
  }
}

TEST(GrantCheckCache, ManyCallersInTurn) {
  auto access = table_for("https://quelto.test");
  ASSERT_TRUE(access);
  // More callers than are remembered, in turn, each asked several times.
  const struct {
    const char* origin;
    bool allowed;
  } callers[] = {
      {"https://quelto.test", true},      {"https://evil.test", false},  {"https://quelto.test:8443", false},
      {"http://quelto.test", false},      {"not a url", false},          {"https://quelto.test/app/#/desk", true},
      {"https://quelto.test.evil", false}, {"app://localhost", false},
  };
  for (int round = 0; round < 5; ++round)
    for (const auto& c : callers)
      EXPECT_EQ(shell::is_call_allowed(*access, "set_badge", "main", "main", c.origin), c.allowed) << c.origin;
}

}  // namespace
