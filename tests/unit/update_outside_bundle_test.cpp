// A program run outside an app bundle (here the test program in the build folder) never updates itself: its
// check ends in the preparation, before any request, instead of swapping the executable's own folder.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "headless_app.hpp"
#include "lib.hpp"
#include "manifest/context.hpp"
#include "updates/state.hpp"

namespace {

TEST(UpdateOutsideABundle, TheCheckEndsInThePreparation) {
  testing_support::HeadlessApp app{quelto_lib::configure_builder(), quelto_lib::build_context()};
  nlohmann::json status;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = quelto_lib::status_json(app.handle());
  } while (status["lastChecked"].is_null() && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(status["lastError"], "build: Failed to determine updater package extract path.") << status.dump();
  EXPECT_EQ(status["ready"], nullptr);
}

}  // namespace
