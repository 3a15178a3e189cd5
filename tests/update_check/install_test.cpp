// A newer release signed in either minisign form: the started app checks at once, installs it in
// place of its bundle, tells the user once, and later checks answer without asking the server.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "desktop/tray.hpp"
#include "fixture.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kNotification =
    "show_notification app.quelto.desktop.updatecheck \"Quelto update ready\" \"Quelto 1.2.0 is ready. Restart to "
    "update; nothing restarts on its own.\"";

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class SuccessfulUpdate : public ::testing::TestWithParam<uc::SigForm> {};

TEST_P(SuccessfulUpdate, InstallsAnnouncesOnceThenTakesTheShortCut) {
  const uc::Release release = uc::make_release("q-1.2.0", "1.2.0");
  const json entry = {{"url", uc::base_url() + release.path},
                      {"signature", uc::sign(release.archive, GetParam(), "version:1.2.0")}};
  uc::server().set_routes(
      {{std::string(uc::kFeedPath),
        {{.body = json{{"version", "1.2.0"}, {"notes", "fixes"}, {"platforms", {{"darwin-aarch64-app", entry}}}}.dump(),
          .type = "application/json"}}},
       {release.path, {{.file = uc::fs::relative(release.archive, uc::served_dir())}}}});

  // While the app runs, the bundle path holds the old bundle or the new one at every moment.
  const uc::fs::path plist = uc::bundle() / "Contents" / "Info.plist";
  const std::string old_plist = uc::read_file(plist);
  const std::string new_plist = uc::read_file(release.staged / "Contents" / "Info.plist");
  std::atomic<bool> watching{true};
  std::vector<std::string> odd;
  std::thread watcher([&] {
    while (watching) {
      const std::string text = uc::read_file(plist);
      if (text != old_plist && text != new_plist) odd.push_back(text.empty() ? "(missing or empty)" : text);
    }
  });

  auto app = uc::start_app();
  const double ready_at = seconds_now();
  const bool announced = uc::wait_until([&] { return !uc::calls_starting(*app, "show_notification").empty(); }, 30s);
  watching = false;
  watcher.join();
  ASSERT_TRUE(announced) << testing::PrintToString(uc::update_log());

  // The loop checked at once after setup.
  const auto requests = uc::server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, uc::kFeedPath);
  EXPECT_LT(requests[0].at - ready_at, 1.5);
  EXPECT_EQ(requests[1].path, release.path);

  EXPECT_TRUE(odd.empty()) << "the bundle path held neither bundle: " << odd.front();
  EXPECT_EQ(uc::snapshot(uc::bundle()), uc::snapshot(release.staged));
  EXPECT_TRUE(uc::fs::is_empty(uc::root() / "tmp")) << "the updater left files in its work folder";
  EXPECT_EQ(uc::update_log(),
            (std::vector<std::string>{"found 1.2.0, downloading", "installed 1.2.0; restart to use it"}));

  const auto status = uc::page_call(*app, "update_status");
  ASSERT_TRUE(status && status->ok);
  EXPECT_EQ(status->value["ready"], "1.2.0");
  EXPECT_EQ(status->value["lastError"], nullptr);
  EXPECT_EQ(status->value["checking"], false);

  const auto tray = app->backend().tray("quelto");
  ASSERT_TRUE(tray);
  const auto restart = std::find_if(tray->spec.menu.begin(), tray->spec.menu.end(),
                                    [](const shell::MenuItemSpec& item) { return item.id == "restart"; });
  ASSERT_NE(restart, tray->spec.menu.end());
  EXPECT_EQ(restart->text, "Restart to update to 1.2.0");
  EXPECT_TRUE(restart->enabled);
  EXPECT_EQ(tray->spec.title, std::string(uc::kReadyDot));
  EXPECT_EQ(tray->spec.tooltip, std::string(quelto_lib::kReadyTooltip));

  // Another check answers from the ready update: no request, no second notification.
  const auto again = uc::page_call(*app, "check_for_update");
  ASSERT_TRUE(again && again->ok);
  EXPECT_EQ(again->value["ready"], "1.2.0");
  EXPECT_EQ(again->value["lastError"], nullptr);
  EXPECT_EQ(uc::server().requests().size(), 2u);
  EXPECT_EQ(uc::calls_starting(*app, "show_notification"), std::vector<std::string>{kNotification});
  EXPECT_EQ(uc::update_log().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Signatures, SuccessfulUpdate, ::testing::Values(uc::SigForm::prehashed, uc::SigForm::legacy),
                         [](const auto& info) {
                           return std::string(info.param == uc::SigForm::prehashed ? "prehashed_ED" : "legacy_Ed");
                         });

}  // namespace
