// The update loop's rhythm, with shortened waits: nothing, then an error, then a version, each
// next check after the wait its outcome calls for, and no check after the version.
#include <gtest/gtest.h>

#include <thread>

#include "fixture.hpp"
#include "lib.hpp"
#include "manifest/context.hpp"
#include "updates/loop.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// What the program runs with: 6 hours after nothing, 30 minutes after a failure.
TEST(UpdateLoop, DefaultWaits) {
  const quelto_lib::UpdateLoopTiming timing;
  EXPECT_EQ(timing.after_nothing, 21600s);
  EXPECT_EQ(timing.after_error, 1800s);
}

TEST(UpdateLoop, WaitsAfterNothingAndErrorsAndEndsAfterAVersion) {
  const uc::Release release = uc::make_release("q-1.2.0", "1.2.0");
  const json entry = {{"url", uc::base_url() + release.path},
                      {"signature", uc::sign(release.archive, uc::SigForm::prehashed, "version:1.2.0")}};
  uc::server().set_routes({{std::string(uc::kFeedPath),
                            {{.status = 204},
                             {.status = 404, .body = "gone", .type = "text/plain"},
                             {.body = json{{"version", "1.2.0"}, {"platforms", {{uc::kPlatformKeys[0], entry}}}}.dump(),
                              .type = "application/json"}}},
                           {release.path, {{.file = uc::fs::relative(release.archive, uc::served_dir())}}}});

  // Different waits, so the gaps tell which one the loop chose.
  const quelto_lib::UpdateLoopTiming timing{.after_nothing = 2s, .after_error = 1s};
  shell::Builder builder = quelto_lib::configure_builder();
  builder.setup([timing](shell::App& app) {
    quelto_lib::start_update_task(app.handle(), timing);
    return core::Status{};
  });
  testing_support::HeadlessApp app(std::move(builder), quelto_lib::build_context());
  ASSERT_TRUE(uc::wait_until([&] { return uc::server().count(release.path) == 1; }, 20s))
      << testing::PrintToString(uc::update_log());
  // Longer than either wait: a loop still running would ask again.
  std::this_thread::sleep_for(3500ms);

  std::vector<double> feed_times;
  for (const auto& r : uc::server().requests())
    if (r.path == uc::kFeedPath) feed_times.push_back(r.at);
  ASSERT_EQ(feed_times.size(), 3u) << "feed requests";
  const double after_nothing = feed_times[1] - feed_times[0];
  const double after_error = feed_times[2] - feed_times[1];
  // A wait starts when the previous check ends, a moment after its request arrived.
  EXPECT_GE(after_nothing, 2.0);
  EXPECT_LT(after_nothing, 3.0);
  EXPECT_GE(after_error, 1.0);
  EXPECT_LT(after_error, 2.0);
  EXPECT_EQ(uc::server().count(release.path), 1u);
  EXPECT_EQ(
      uc::update_log(),
      (std::vector<std::string>{
          "up to date", "FAILED: check " + uc::feed_url() + ": Could not fetch a valid release JSON from the remote",
          "found 1.2.0, downloading", "installed 1.2.0; restart to use it"}));
}

}  // namespace
