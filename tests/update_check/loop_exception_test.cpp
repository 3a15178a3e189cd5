// A check that throws inside the update loop: the loop logs it as a failed check and carries on
// after the error wait, instead of stopping for good without a word.
#include <gtest/gtest.h>

#include <atomic>

#include "fixture.hpp"
#include "lib.hpp"
#include "manifest/context.hpp"
#include "updates/loop.hpp"

namespace {

using namespace std::chrono_literals;

TEST(UpdateLoop, ACheckThatThrowsIsLoggedAndTheLoopGoesOn) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  quelto_lib::LoopCheck check = [calls](shell::AppHandle) -> asio::awaitable<quelto_lib::CheckOutcome> {
    if (++*calls == 1) throw std::runtime_error("feed reader broke");
    co_return quelto_lib::CheckOutcome::nothing();
  };
  const quelto_lib::UpdateLoopTiming timing{.after_nothing = 60s, .after_error = 1s};
  shell::Builder builder = quelto_lib::configure_builder();
  builder.setup([timing, check](shell::App& app) {
    quelto_lib::start_update_task(app.handle(), timing, check);
    return core::Status{};
  });
  testing_support::HeadlessApp app(std::move(builder), quelto_lib::build_context());
  ASSERT_TRUE(uc::wait_until([&] { return *calls >= 2; }, 10s)) << "the loop stopped after the exception";
  EXPECT_EQ(*calls, 2);
  EXPECT_EQ(uc::update_log(),
            std::vector<std::string>{"FAILED: the update check ended by an exception: feed reader broke"});
}

}  // namespace
