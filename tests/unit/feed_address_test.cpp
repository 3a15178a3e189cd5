// The feed's address: the start URL's origin (with its user information) and /desktop/latest.json.
#include <gtest/gtest.h>

#include "desktop/navigation.hpp"
#include "updates/check.hpp"

namespace {

TEST(FeedAddress, KeepsTheOriginAndDropsPathQueryAndFragment) {
  const struct {
    const char* start;
    const char* feed;
  } cases[] = {
      {"https://quelto.app/app/#/desk", "https://quelto.app/desktop/latest.json"},
      {"https://quelto.app:8443/app/?x=1&y=2#/desk?z=3", "https://quelto.app:8443/desktop/latest.json"},
      {"https://quelto.app?x=1", "https://quelto.app/desktop/latest.json"},
      {"https://quelto.app#/desk/latest.json", "https://quelto.app/desktop/latest.json"},
      {"https://me:pw@quelto.app/a/b/?q#f", "https://me:pw@quelto.app/desktop/latest.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    // Each start URL goes through parse_start_url first, and a fragment that ends in latest.json
    // is still dropped.
    EXPECT_EQ(quelto_lib::feed_address(quelto_lib::parse_start_url(c.start)), c.feed);
  }
}

}  // namespace
