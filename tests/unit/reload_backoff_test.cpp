#include "shell/reload_backoff.hpp"

#include <gtest/gtest.h>

namespace {

using shell::ReloadBackoff;
using std::chrono::seconds;

TEST(ReloadBackoff, DoublesUpToAMinuteAndStartsOverOnceAPageStayedUp) {
  ReloadBackoff backoff;
  ReloadBackoff::Clock::time_point now{};
  // (seconds the page was up after loading, or -1 when it ended before it finished loading; wait)
  struct Row {
    int up;
    int wait;
  };
  const Row rows[] = {
      {-1, 1}, {-1, 2}, {0, 4}, {5, 8}, {59, 16}, {-1, 32}, {-1, 60}, {-1, 60}, {0, 60},
      {60, 1},   // up a minute: recovered
      {-1, 2}, {3, 4},
      {600, 1},  // long up
  };
  for (const Row& r : rows) {
    now += seconds(7);
    if (r.up >= 0) {
      backoff.loaded(now);
      now += seconds(r.up);
    }
    EXPECT_EQ(backoff.ended(now), seconds(r.wait)) << "up " << r.up;
  }
}

TEST(ReloadBackoff, ALoadLongAgoDoesNotCountWhenTheLastReloadNeverLoaded) {
  ReloadBackoff backoff;
  ReloadBackoff::Clock::time_point now{};
  backoff.loaded(now);
  EXPECT_EQ(backoff.ended(now + seconds(1)), seconds(1));
  // The reload never finished: ending again much later is still a repeat.
  EXPECT_EQ(backoff.ended(now + seconds(600)), seconds(2));
}

}  // namespace
