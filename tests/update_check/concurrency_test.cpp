// Ten page checks at once with the update loop's own: one download, one installation, one
// notification, and every caller gets the status with the ready version.
#include <gtest/gtest.h>

#include <thread>

#include "fixture.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(UpdateConcurrency, TenPageChecksAndTheLoopShareOneInstallation) {
  const uc::Release release = uc::make_release("q-1.2.0", "1.2.0");
  // A slow feed keeps the loop's check running while the page's calls arrive.
  uc::server().set_routes(uc::signed_release_routes(release, "1.2.0", 1.0, 0.3));

  auto app = uc::start_app();
  std::vector<std::optional<uc::PageAnswer>> answers(10);
  std::vector<double> sent(answers.size());
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < answers.size(); ++i)
    callers.emplace_back([&, i] {
      sent[i] = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      answers[i] = uc::page_call(*app, "check_for_update");
    });
  for (auto& t : callers) t.join();

  // Every call was made while the loop's check was still at the feed, so each met a running check.
  double archive_asked = 0;
  for (const auto& r : uc::server().requests())
    if (r.path == release.path) archive_asked = r.at;
  ASSERT_GT(archive_asked, 0);
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_LT(sent[i], archive_asked) << "call " << i;

  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(answers[i]) << "call " << i << " got no answer";
    EXPECT_TRUE(answers[i]->ok) << i << ": " << answers[i]->value.dump();
    const json& v = answers[i]->value;
    EXPECT_EQ(v["ready"], "1.2.0") << i << ": " << v.dump();
    EXPECT_EQ(v["lastError"], nullptr) << i;
    EXPECT_EQ(v["checking"], false) << i;
    EXPECT_EQ(v.size(), 6u) << i << ": " << v.dump();
  }
  ASSERT_TRUE(uc::wait_until([&] { return !uc::calls_starting(*app, "show_notification").empty(); }, 10s));
  std::this_thread::sleep_for(300ms);  // time for a stray second check to show itself

  EXPECT_EQ(uc::server().count(uc::kFeedPath), 1u);
  EXPECT_EQ(uc::server().count(release.path), 1u);
  EXPECT_EQ(uc::update_log(),
            (std::vector<std::string>{"found 1.2.0, downloading", "installed 1.2.0; restart to use it"}));
  EXPECT_EQ(uc::calls_starting(*app, "show_notification").size(), 1u);
  EXPECT_EQ(uc::snapshot(uc::bundle()), uc::snapshot(release.staged));
}

}  // namespace
