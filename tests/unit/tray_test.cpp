// The tray menu, its handlers, the title/tooltip table, the hot key and the run events, on the
// headless backend.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "desktop/hot_key.hpp"
#include "desktop/tray.hpp"
#include "desktop/window_forward.hpp"
#include "headless_app.hpp"
#include "lib.hpp"
#include "manifest/context.hpp"
#include "updates/state.hpp"

namespace {

using testing_support::HeadlessApp;

class TrayTest : public ::testing::Test {
 protected:
  // Calls made since the mark.
  std::vector<std::string> calls_since(size_t mark) {
    const auto all = app.backend().calls();
    return {all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()};
  }
  size_t mark() { return app.backend().calls().size(); }
  void settle() { app.handle().run_on_main_sync([] {}); }

  HeadlessApp app{quelto_lib::configure_builder(), quelto_lib::build_context(), quelto_lib::on_run_event};
};

TEST_F(TrayTest, MenuItemsAndTraySettings) {
  const auto tray = app.backend().tray("quelto");
  ASSERT_TRUE(tray);
  struct Expected {
    shell::MenuItemSpec::Kind kind;
    const char* id;
    const char* text;
    std::optional<std::string> accelerator;
    bool enabled;
  };
  using K = shell::MenuItemSpec::Kind;
  const Expected expected[] = {
      {K::item, "open", "Open Quelto", std::nullopt, true},
      {K::item, "ask", "Ask Quelto\xE2\x80\xA6", "Cmd+Shift+B", true},
      {K::separator, "", "", std::nullopt, true},
      {K::item, "approvals", "Waiting on you", std::nullopt, true},
      {K::item, "health", "Health", std::nullopt, true},
      {K::separator, "", "", std::nullopt, true},
      {K::item, "restart", "Quelto 0.1.4", std::nullopt, false},
      {K::item, "quit", "Quit Quelto", "Cmd+Q", true},
  };
  const auto& menu = tray->spec.menu;
  ASSERT_EQ(menu.size(), std::size(expected));
  for (size_t i = 0; i < menu.size(); ++i) {
    EXPECT_EQ(menu[i].kind, expected[i].kind) << i;
    EXPECT_EQ(menu[i].id, expected[i].id) << i;
    EXPECT_EQ(menu[i].text, expected[i].text) << i;
    EXPECT_EQ(menu[i].accelerator, expected[i].accelerator) << i;
    EXPECT_EQ(menu[i].enabled, expected[i].enabled) << i;
  }
  EXPECT_EQ(std::string_view(menu[1].text).size(), 13u);
  EXPECT_EQ(tray->spec.tooltip, "Quelto");
  EXPECT_FALSE(tray->spec.title);
  EXPECT_FALSE(tray->spec.menu_on_left_click);
  EXPECT_FALSE(tray->spec.icon_is_template);
  ASSERT_TRUE(tray->spec.icon);
  EXPECT_EQ(tray->spec.icon->width(), 32u);
  EXPECT_FALSE(tray->spec.icon->is_borrowed());  // a copy of the window icon
}

TEST(TrayTitle, Table) {
  constexpr const char* dot = "\xE2\x80\xA2";
  struct Row {
    std::int64_t count;
    bool ready;
    std::optional<std::string> title;
    const char* tooltip;
  };
  const std::string ready_tooltip = "Quelto \xC2\xB7 update ready, restart to use it";
  const Row rows[] = {
      {0, false, std::nullopt, "Quelto"},
      {-4, false, std::nullopt, "Quelto"},
      {0, true, dot, ready_tooltip.c_str()},
      {7, false, "7", "Quelto"},
      {7, true, std::string("7 ") + dot, ready_tooltip.c_str()},
      {99, false, "99", "Quelto"},
      {99, true, std::string("99 ") + dot, ready_tooltip.c_str()},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(quelto_lib::tray_title(r.count, r.ready), r.title) << r.count << r.ready;
    EXPECT_EQ(quelto_lib::tray_tooltip(r.ready), r.tooltip) << r.count << r.ready;
  }
  EXPECT_EQ(ready_tooltip.size(), 41u);
}

TEST_F(TrayTest, RefreshAppliesTitleThenTooltipFromUpdates) {
  auto& updates = quelto_lib::updates_state(app.handle());
  *updates.badge_count.lock() = 7;
  size_t m = mark();
  quelto_lib::refresh_tray(app.handle());  // from a non-main thread: waits for the main thread
  EXPECT_EQ(calls_since(m), (std::vector<std::string>{"set_tray_title quelto \"7\"", "set_tray_tooltip quelto \"Quelto\""}));

  updates.status.lock()->ready_version = "1.2.0";
  *updates.badge_count.lock() = 0;
  m = mark();
  app.handle().run_on_main_sync([&] { quelto_lib::refresh_tray(app.handle()); });
  EXPECT_EQ(calls_since(m), (std::vector<std::string>{"set_tray_title quelto \"\xE2\x80\xA2\"",
                                                      "set_tray_tooltip quelto \"Quelto \xC2\xB7 update ready, restart to use it\""}));
  EXPECT_EQ(app.backend().tray("quelto")->spec.title, "\xE2\x80\xA2");
}

TEST_F(TrayTest, MenuEvents) {
  const std::string desk = std::string(quelto_lib::desk_route_script);
  struct Row {
    const char* id;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> show = {"show_window main", "unminimize_window main", "focus_window main"};
  auto with = [&](std::string extra) {
    auto v = show;
    v.push_back(std::move(extra));
    return v;
  };
  const Row rows[] = {
      {"open", show},
      {"ask", with("eval_script main " + desk)},
      {"approvals", with("eval_script main location.hash = '#/approvals'")},
      {"health", with("eval_script main location.hash = '#/health'")},
      {"unknown", {}},
      {"Open", {}},
      {"", {}},
  };
  for (const Row& r : rows) {
    const size_t m = mark();
    app.backend().click_menu_item(r.id);
    settle();
    EXPECT_EQ(calls_since(m), r.calls) << r.id;
  }
  EXPECT_EQ(std::string_view(quelto_lib::desk_route_script).size(), 146u);

  app.backend().click_menu_item("quit");
  EXPECT_EQ(app.wait_for_exit(), 0);
}

TEST_F(TrayTest, IconClicks) {
  using shell::MouseButton, shell::MouseButtonState;
  const auto click = [&](auto kind) {
    const size_t m = mark();
    app.backend().tray_icon_event(shell::TrayIconEvent{"quelto", {}, kind});
    settle();
    return calls_since(m).size();
  };
  EXPECT_EQ(click(shell::TrayClick{MouseButton::left, MouseButtonState::up}), 3u);
  EXPECT_EQ(click(shell::TrayClick{MouseButton::left, MouseButtonState::down}), 0u);
  EXPECT_EQ(click(shell::TrayClick{MouseButton::right, MouseButtonState::up}), 0u);
  EXPECT_EQ(click(shell::TrayClick{MouseButton::middle, MouseButtonState::up}), 0u);
  EXPECT_EQ(click(shell::TrayDoubleClick{MouseButton::left}), 0u);
  EXPECT_EQ(click(shell::TrayEnter{}), 0u);
  EXPECT_EQ(click(shell::TrayLeave{}), 0u);
}

TEST_F(TrayTest, HotKeyPressRoutesToTheDeskAndReleaseDoesNothing) {
  const auto desk = quelto_lib::desk_shortcut();
  EXPECT_EQ(desk.id, 0x22000014u);
  EXPECT_EQ(desk.modifiers, 0x2200u);
  size_t m = mark();
  app.backend().hot_key(desk.id, shell::HotKeyState::pressed);
  settle();
  EXPECT_EQ(calls_since(m).back(), "eval_script main " + std::string(quelto_lib::desk_route_script));
  m = mark();
  app.backend().hot_key(desk.id, shell::HotKeyState::released);
  app.backend().hot_key(0x22000015, shell::HotKeyState::pressed);  // not registered
  settle();
  EXPECT_TRUE(calls_since(m).empty());

  // The handler compares all three parts with its copy.
  m = mark();
  quelto_lib::on_global_shortcut(desk, app.handle(), shell::HotKey{0x2200, 21, desk.id}, shell::HotKeyState::pressed);
  settle();
  EXPECT_TRUE(calls_since(m).empty());
}

TEST_F(TrayTest, CloseHidesAndReopenOrANotificationClickShows) {
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"reopen", [&] { app.backend().reopen(false); }},
      {"a click on a notification", [&] { app.backend().click_notification(); }},
  };
  for (const auto& [what, bring_back] : ways) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(app.backend().request_close("main"));
    EXPECT_FALSE(app.backend().window("main")->geometry.visible);
    const size_t m = mark();
    bring_back();
    settle();
    EXPECT_EQ(calls_since(m),
              (std::vector<std::string>{"show_window main", "unminimize_window main", "focus_window main"}));
    EXPECT_TRUE(app.backend().window("main")->geometry.visible);
  }
}

TEST_F(TrayTest, RestartItemCanBeEnabledAndRetitledFromAWorker) {
  auto& updates = quelto_lib::updates_state(app.handle());
  std::thread worker([&] {
    const auto item = updates.restart_item.lock();
    ASSERT_TRUE(item->has_value());
    EXPECT_TRUE((*item)->set_enabled(true));
    EXPECT_TRUE((*item)->set_text("Restart to update to 1.2.0"));
  });
  worker.join();
  const auto menu = app.backend().tray("quelto")->spec.menu;
  EXPECT_EQ(menu[6].text, "Restart to update to 1.2.0");
  EXPECT_TRUE(menu[6].enabled);
}

}  // namespace
