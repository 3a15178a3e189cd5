// A feed server that answers 2xx with bytes that are not UTF-8: a decoding error that reaches the page's
// status and the update log as text, without the bytes, and does not end the process.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {

using namespace std::chrono_literals;

TEST(UpdateInvalidUtf8, FeedBodyThatIsNotUtf8) {
  uc::write_file(uc::served_dir() / "latest-bad.json", "\xFF\xC3");
  uc::server().set_routes(
      {{std::string(uc::kFeedPath), {{.status = 200, .file = "latest-bad.json", .type = "application/json"}}}});

  auto app = uc::start_app();
  ASSERT_TRUE(uc::wait_for_check(*app, 20s)) << "the first check did not finish";
  const auto answer = uc::page_call(*app, "update_status");
  ASSERT_TRUE(answer) << "update_status got no answer";
  ASSERT_TRUE(answer->ok);
  const std::string error = answer->value["lastError"].get<std::string>();
  EXPECT_EQ(error, "check " + uc::feed_url() + ": error decoding response body");

  ASSERT_TRUE(uc::wait_until([] { return !uc::update_log().empty(); }, 10s));
  const std::string line = uc::update_log().back();
  EXPECT_EQ(line, "FAILED: " + error);
  // Still answering afterwards.
  EXPECT_TRUE(uc::page_call(*app, "update_status"));
}

}  // namespace
