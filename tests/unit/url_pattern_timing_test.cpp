// URL patterns whose regular expressions make backtracking matchers take exponential time or
// recurse once per input character. Each pair is compiled and matched on a thread with a
// 512 KiB stack (the smallest default a secondary thread gets on the platforms we ship to),
// and must finish well within 100 ms: the bound catches exponential time, not noise.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <string>

#include "pattern/url_pattern.hpp"

namespace {

struct Pair {
  std::string pattern;
  std::string url;
  bool expected;
};

struct Timed {
  const Pair* pair = nullptr;
  bool compiled = false;
  bool matched = false;
  std::chrono::nanoseconds took{};
};

void* run_pair(void* arg) {
  auto& run = *static_cast<Timed*>(arg);
  const auto start = std::chrono::steady_clock::now();
  const auto p = pattern::UrlPattern::compile(run.pair->pattern);
  run.compiled = p.has_value();
  if (p) run.matched = (*p)->matches(run.pair->url);
  run.took = std::chrono::steady_clock::now() - start;
  return nullptr;
}

Timed run_on_small_stack(const Pair& pair) {
  Timed run{&pair};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  EXPECT_EQ(pthread_create(&thread, &attr, run_pair, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return run;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(UrlPatternTiming, WorstPairsFinishInLinearTime) {
  const std::string path_2k = repeat("/a", 1024);  // 2 KiB
  const Pair pairs[] = {
      // Three repeated groups over many segments, then a mismatch at the very end.
      {"https://x.test/:a*/:b*/:c*/x", "https://x.test" + path_2k + "/y", false},
      {"https://x.test/:a*/:b*/:c*/x", "https://x.test" + path_2k + "/x", true},
      // Nested repetition with a missing final character.
      {"https://x.test/((?:(?:a|b)+)+)z", "https://x.test/" + repeat("ab", 1024), false},
      {"https://x.test/((?:(?:a|b)+)+)z", "https://x.test/" + repeat("ab", 1024) + "z", true},
      // "**" is a wildcard with a "*" modifier, and the host never ends in "x".
      {"https://**x", "https://" + std::string(24, 'a') + "/", false},
      {"https://**x", "https://" + std::string(4096, 'a') + "/", false},
      {"https://**x", "https://" + std::string(24, 'a') + "x/", true},
      // Long components that once overflowed the stack.
      {"https://x.test/:name", "https://x.test/" + std::string(20000, 'a'), true},
      {"https://x.test/(a+)+b", "https://x.test/" + std::string(20000, 'a'), false},
      {"https://x.test/*/:rest*", "https://x.test" + repeat("/ab", 5000), true},
  };
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(testing::Message() << pair.pattern << " against " << pair.url.size() << " bytes");
    const Timed run = run_on_small_stack(pair);
    ASSERT_TRUE(run.compiled);
    EXPECT_EQ(run.matched, pair.expected);
    EXPECT_LT(run.took, std::chrono::milliseconds(100));
  }
}

TEST(UrlPatternTiming, DeepNestingStaysOffTheStack) {
  // Compiled or refused, but never a deep recursion: 5000 nested groups on a 512 KiB stack.
  const Pair pair{"https://x.test/(" + repeat("(?:", 5000) + "a" + repeat(")", 5000) + ")",
                  "https://x.test/a", true};
  const Timed run = run_on_small_stack(pair);
  if (run.compiled) EXPECT_TRUE(run.matched);
  EXPECT_LT(run.took, std::chrono::milliseconds(100));
}

}  // namespace
