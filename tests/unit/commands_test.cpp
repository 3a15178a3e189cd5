// The page commands through the whole bridge on the program's builder: set_badge's argument
// reading and its effects on the stored count, the window and the tray; update_status;
// restart_to_update without an update; the notification plugin; a granted key nobody handles.
#include <gtest/gtest.h>

#include "headless_app.hpp"
#include "lib.hpp"
#include "manifest/context.hpp"
#include "pattern/glob.hpp"
#include "pattern/url_pattern.hpp"
#include "updates/state.hpp"

namespace {

using testing_support::HeadlessApp;
using Body = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// Prefix shared by every argument error of set_badge; the error lambda below adds the specific
// reason after it.
constexpr std::string_view kArgsError = "invalid args `count` for command `set_badge`: ";

// (ok, parsed answer) of a call from the service's page in the main window.
std::pair<bool, nlohmann::json> call(HeadlessApp& app, std::string command, Body body = nlohmann::json::object()) {
  // invoke gives an optional (ok flag, JSON text); the text is parsed so that answers can be
  // compared as JSON values.
  const auto answer = app.backend().invoke(
      shell::InvokeRequest{std::move(command), "main", "main", "https://quelto.test", std::move(body)});
  if (!answer) {
    // ADD_FAILURE does not stop the test, so {false, nullptr} lets the caller's comparisons fail
    // as well, instead of parsing a text that does not exist.
    ADD_FAILURE() << "no answer";
    return {false, nullptr};
  }
  return {answer->first, nlohmann::json::parse(answer->second)};
}

class CommandsTest : public ::testing::Test {
 protected:
  std::pair<bool, nlohmann::json> call(std::string command, Body body = nlohmann::json::object()) {
    // The :: qualification reaches the namespace-level call instead of recursing into this member,
    // which hides it.
    return ::call(app, std::move(command), std::move(body));
  }
  quelto_lib::Updates& updates() { return quelto_lib::updates_state(app.handle()); }

  // Each TEST_F builds its own app, so the badge count and the window and tray state start fresh
  // in every test.
  HeadlessApp app{quelto_lib::configure_builder(), quelto_lib::build_context()};
};

// Steps in order: each gives the answer and the state it leaves (stored count, window badge,
// tray title). A rejected call leaves the previous state.
TEST_F(CommandsTest, SetBadge) {
  struct Step {
    const char* name;
    Body body;
    bool ok;
    nlohmann::json answer;
    std::int64_t stored;
    std::optional<std::int64_t> badge;
    std::optional<std::string> title;
  };
  const auto args = [](nlohmann::json count) { return Body(nlohmann::json{{"count", std::move(count)}}); };
  const auto error = [](std::string text) { return nlohmann::json(std::string(kArgsError) + text); };
  // Reported when the body is not an object with a "count" key: an empty object, a
  // differently-cased key, null, a number or an array.
  const std::string missing = "command set_badge missing required key count";
  // The order matters: the first step stores 5, and every rejected step after it must leave 5.
  // Accepted values are clamped to 0..99: 150 and INT64_MAX store 99, while -3 and INT64_MIN store
  // 0. At 0, the window badge and the tray title are cleared. 2.0 is refused as a float even
  // though it is whole; 2^63 is refused as being out of range for i64.
  const Step steps[] = {
      {"5", args(5), true, nullptr, 5, 5, "5"},
      {"2.5", args(2.5), false, error("invalid type: floating point `2.5`, expected i64"), 5, 5, "5"},
      {"2.0", args(2.0), false, error("invalid type: floating point `2.0`, expected i64"), 5, 5, "5"},
      {"\"3\"", args("3"), false, error("invalid type: string \"3\", expected i64"), 5, 5, "5"},
      {"null", args(nullptr), false, error("invalid type: null, expected i64"), 5, 5, "5"},
      {"true", args(true), false, error("invalid type: boolean `true`, expected i64"), 5, 5, "5"},
      {"[1]", args(nlohmann::json::array({1})), false, error("invalid type: sequence, expected i64"), 5, 5, "5"},
      {"{}", args(nlohmann::json::object()), false, error("invalid type: map, expected i64"), 5, 5, "5"},
      {"2^63", args(9223372036854775808ull), false, error("invalid value: integer `9223372036854775808`, expected i64"),
       5, 5, "5"},
      {"no args", nlohmann::json::object(), false, error(missing), 5, 5, "5"},
      {"other key only", nlohmann::json{{"Count", 4}}, false, error(missing), 5, 5, "5"},
      {"args null", nlohmann::json(nullptr), false, error(missing), 5, 5, "5"},
      {"args number", nlohmann::json(4), false, error(missing), 5, 5, "5"},
      {"args array", nlohmann::json::array({4}), false, error(missing), 5, 5, "5"},
      {"bytes", std::vector<std::uint8_t>{'{', '}'}, false,
       error("command set_badge expected a value for key count but the IPC call used a bytes payload"), 5, 5, "5"},
      {"0", args(0), true, nullptr, 0, std::nullopt, std::nullopt},
      {"150", args(150), true, nullptr, 99, 99, "99"},
      {"-3", args(-3), true, nullptr, 0, std::nullopt, std::nullopt},
      {"99", args(99), true, nullptr, 99, 99, "99"},
      {"1 with an extra key", nlohmann::json{{"count", 1}, {"x", true}}, true, nullptr, 1, 1, "1"},
      {"2^63-1", args(INT64_MAX), true, nullptr, 99, 99, "99"},
      {"-2^63", args(INT64_MIN), true, nullptr, 0, std::nullopt, std::nullopt},
      {"unsigned 7", args(7u), true, nullptr, 7, 7, "7"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const auto [ok, answer] = call("set_badge", s.body);
    EXPECT_EQ(ok, s.ok);
    EXPECT_EQ(answer, s.answer);
    EXPECT_EQ(*updates().badge_count.lock(), s.stored);
    EXPECT_EQ(app.backend().window("main")->badge, s.badge);
    EXPECT_EQ(app.backend().tray("quelto")->spec.title, s.title);
  }
}

// The program's builder without its start-up step: no update loop changes the status under the
// test, and no check reaches the network.
TEST(CommandsWithoutStartUp, UpdateStatusAndRestartWithoutAnUpdate) {
  shell::Builder builder = quelto_lib::configure_builder();
  // Replaces the program's setup with one that does nothing, so no update work starts.
  builder.setup([](shell::App&) { return core::Status{}; });
  HeadlessApp app{std::move(builder), quelto_lib::build_context()};
  auto [ok, answer] = call(app, "update_status");
  EXPECT_TRUE(ok);
  EXPECT_EQ(
      answer.dump(),
      R"({"checking":false,"lastChecked":null,"lastError":null,"ready":null,"updatesOn":true,"version":"0.1.4"})");

  auto& updates = quelto_lib::updates_state(app.handle());
  {
    auto status = updates.status.lock();
    status->in_progress = true;
    status->last_checked = 1765540000;
    status->last_error = "check https://quelto.test/desktop/latest.json: offline";
  }
  // A bytes body is accepted and ignored; the answer changes only because of the fields set above.
  std::tie(ok, answer) = call(app, "update_status", std::vector<std::uint8_t>{1});  // arguments are ignored
  EXPECT_TRUE(ok);
  EXPECT_EQ(
      answer.dump(),
      R"({"checking":true,"lastChecked":1765540000,"lastError":"check https://quelto.test/desktop/latest.json: offline","ready":null,"updatesOn":true,"version":"0.1.4"})");

  // Without a ready_version, the call refuses with the same text whatever the body is.
  std::tie(ok, answer) = call(app, "restart_to_update");
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, "No update is ready.");
  std::tie(ok, answer) = call(app, "restart_to_update", std::vector<std::uint8_t>{1, 2});
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, "No update is ready.");

  // Setting ready_version alone turns "ready" from null into the version; the other fields stay as
  // set above.
  updates.status.lock()->ready_version = "1.2.0";
  std::tie(ok, answer) = call(app, "update_status");
  EXPECT_TRUE(ok);
  EXPECT_EQ(
      answer.dump(),
      R"({"checking":true,"lastChecked":1765540000,"lastError":"check https://quelto.test/desktop/latest.json: offline","ready":"1.2.0","updatesOn":true,"version":"0.1.4"})");
  // With an update ready, restart_to_update would restart this test process: not called here.
}

TEST_F(CommandsTest, NotificationPlugin) {
  EXPECT_EQ(call("plugin:notification|is_permission_granted"), std::pair(true, nlohmann::json(true)));
  EXPECT_EQ(call("plugin:notification|request_permission"), std::pair(true, nlohmann::json("granted")));

  const auto notify = call("plugin:notification|notify", nlohmann::json{{"options", {{"title", "T"}, {"body", "B"}}}});
  EXPECT_EQ(notify, std::pair(true, nlohmann::json(nullptr)));
  // The backend records each call as a text line; the last one must be the notification, carrying
  // the app's identifier first and the quoted title and body last.
  const auto calls = app.backend().calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(calls.back().starts_with("show_notification app.quelto.desktop")) << calls.back();
  EXPECT_TRUE(calls.back().ends_with(" \"T\" \"B\"")) << calls.back();

  // The page hears what the notification service answered.
  app.backend().fail("show_notification", "cannot show the notification: no server");
  EXPECT_EQ(call("plugin:notification|notify", nlohmann::json{{"options", {{"title", "T"}}}}),
            std::pair(false, nlohmann::json("cannot show the notification: no server")));

  // A body without "options" is refused before it reaches the backend, so no new backend call is
  // recorded.
  const size_t before = app.backend().calls().size();
  EXPECT_EQ(call("plugin:notification|notify", nlohmann::json{{"title", "T"}}),
            std::pair(false, nlohmann::json("invalid args `options` for command `notify`: "
                                            "command notify missing required key options")));
  EXPECT_EQ(app.backend().calls().size(), before);
}

// A key granted in the table but handled by nobody: the bridge answers instead of leaving the
// page waiting.
TEST(CommandsUnhandled, GrantedButUnknownKeys) {
  shell::AppContext context = quelto_lib::build_context();
  auto origin = pattern::UrlPattern::compile_grant_origin("https://quelto.test");
  auto main = pattern::LabelGlob::compile("main");
  ASSERT_TRUE(origin && main);
  for (const char* key : {"x", "plugin:notification|show"})
    context.access.allowed[key] = {shell::CommandGrant{{*origin}, {*main}, {}, std::nullopt}};
  HeadlessApp app{quelto_lib::configure_builder(), std::move(context)};
  using Answer = std::optional<std::pair<bool, std::string>>;
  const auto call = [&](std::string command) {
    return app.backend().invoke(
        shell::InvokeRequest{command, "main", "main", "https://quelto.test", nlohmann::json::object()});
  };
  // This call returns the raw answer text, not parsed JSON, so the error is compared as a JSON
  // string with its quotes.
  EXPECT_EQ(call("x"), (Answer{{false, "\"Command x not found\""}}));
  EXPECT_EQ(call("plugin:notification|show"), (Answer{{false, "\"Command plugin:notification|show not found\""}}));
}

}  // namespace
