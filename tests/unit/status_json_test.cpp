// The status object: keys, values and the compact text of every state the update status goes through.
#include <gtest/gtest.h>

#include "headless_app.hpp"
#include "lib.hpp"
#include "manifest/context.hpp"
#include "updates/state.hpp"

namespace {

// Only the Updates state is managed, without configure_builder, so nothing but the steps changes
// the status.
TEST(StatusJson, States) {
  // Only the state: the program's update loop would change the status under the test.
  shell::Builder builder;
  builder.manage_state(quelto_lib::Updates{});
  testing_support::HeadlessApp app(std::move(builder), quelto_lib::build_context());
  auto& updates = quelto_lib::updates_state(app.handle());

  struct Step {
    const char* name;
    std::function<void(quelto_lib::UpdateStatus&)> change;
    const char* json;
  };
  // Steps apply one after another to the same status; "ready" keeps the lastChecked of 0 set by
  // the step before it.
  const Step steps[] = {
      {"default", [](auto&) {},
       R"({"checking":false,"lastChecked":null,"lastError":null,"ready":null,"updatesOn":true,"version":"0.1.4"})"},
      {"checking", [](auto& s) { s.in_progress = true; },
       R"({"checking":true,"lastChecked":null,"lastError":null,"ready":null,"updatesOn":true,"version":"0.1.4"})"},
      {"failed",
       [](auto& s) {
         s.in_progress = false;
         s.last_checked = 1765540000;
         // The embedded quotes check string escaping in the output.
         s.last_error = "check https://quelto.test/desktop/latest.json: error \"x\"";
       },
       R"({"checking":false,"lastChecked":1765540000,"lastError":"check https://quelto.test/desktop/latest.json: error \"x\"","ready":null,"updatesOn":true,"version":"0.1.4"})"},
      {"succeeded", [](auto& s) { s.last_error.reset(); s.last_checked = 1765541800; },
       R"({"checking":false,"lastChecked":1765541800,"lastError":null,"ready":null,"updatesOn":true,"version":"0.1.4"})"},
      {"clock before 1970", [](auto& s) { s.last_checked = 0; },
       R"({"checking":false,"lastChecked":0,"lastError":null,"ready":null,"updatesOn":true,"version":"0.1.4"})"},
      {"ready",
       [](auto& s) {
         s.ready_version = "1.2.0";
         // notified_version does not show in the object; only ready_version appears, as "ready".
         s.notified_version = "1.2.0";
       },
       R"({"checking":false,"lastChecked":0,"lastError":null,"ready":"1.2.0","updatesOn":true,"version":"0.1.4"})"},
      {"largest time", [](auto& s) { s.last_checked = UINT64_MAX; },
       R"({"checking":false,"lastChecked":18446744073709551615,"lastError":null,"ready":"1.2.0","updatesOn":true,"version":"0.1.4"})"},
  };
  for (const Step& step : steps) {
    // The lock is a temporary that is released at the end of this statement, before status_json
    // reads the status.
    step.change(*updates.status.lock());
    const nlohmann::json object = quelto_lib::status_json(app.handle());
    // dump() gives compact text with keys in sorted order, which is why the expected strings list
    // keys alphabetically.
    EXPECT_EQ(object.dump(), step.json) << step.name;
    // Exactly six keys in every state.
    EXPECT_EQ(object.size(), 6u) << step.name;
  }
}

}  // namespace
