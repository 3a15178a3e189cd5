// Start-up on the headless backend: what setup creates, in which order, and the fatal stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "desktop/hot_key.hpp"
#include "headless_app.hpp"
#include "lib.hpp"
#include "manifest/context.hpp"
#include "shell/thread.hpp"
#include "updates/state.hpp"

namespace {

using testing_support::HeadlessApp;

// The first backend call must be creating the main window.
TEST(Startup, SetupCreatesTheMainWindowFirst) {
  HeadlessApp app(quelto_lib::configure_builder(), quelto_lib::build_context());
  const auto calls = app.backend().calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "create_window main");
  EXPECT_TRUE(app.backend().window("main"));
  EXPECT_EQ(app.exit(0), 0);
}

// order is shared under a mutex because the run-event callback and setup can run on different
// threads.
TEST(Startup, ReadyReachesTheCallbackOnlyAfterSetup) {
  std::vector<std::string> order;
  std::mutex mutex;
  shell::Builder builder = quelto_lib::configure_builder();
  builder.setup([&](shell::App& app) {
    {
      std::lock_guard lock(mutex);
      order.push_back("setup");
    }
    // Delegates to the real setup and returns its result, so the test changes only the recording.
    return quelto_lib::setup_app(app, quelto_lib::desk_shortcut());
  });
  HeadlessApp app(std::move(builder), quelto_lib::build_context(),
                  [&](const shell::AppHandle& handle, const shell::RunEvent& event) {
                    if (!std::holds_alternative<shell::Ready>(event)) return;
                    std::lock_guard lock(mutex);
                    // Looks the window up at Ready time, so "ready with window" shows setup had
                    // already made it.
                    order.push_back(handle.get_window("main") ? "ready with window" : "ready without window");
                  });
  // Exits before reading order, so every event has been delivered.
  app.exit(0);
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "ready with window"}));
}

TEST(Startup, SetupOrderAndTheStoredRestartItem) {
  HeadlessApp app(quelto_lib::configure_builder(), quelto_lib::build_context());
  std::vector<std::string> made;  // what setup creates, in order
  // Keeps only creation and registration calls, in the order the backend received them.
  for (const auto& call : app.backend().calls())
    if (call.starts_with("create_") || call.starts_with("register_")) made.push_back(call);
  EXPECT_EQ(made, (std::vector<std::string>{"create_window main", "create_tray quelto", "register_hot_key 570425364"}));

  quelto_lib::Updates* updates = quelto_lib::try_updates_state(app.handle());
  ASSERT_NE(updates, nullptr);
  // The badge count starts at zero.
  EXPECT_EQ(*updates->badge_count.lock(), 0);
  // Copies the restart item out while the lock is held.
  const auto restart = *updates->restart_item.lock();
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->spec().id, "restart");
  EXPECT_EQ(restart->spec().text, "Quelto 0.1.4");
  // The restart item carries the version text and starts disabled.
  EXPECT_FALSE(restart->spec().enabled);
}

// A failed hot key registration must not stop setup: the tray and restart item still exist.
TEST(Startup, HotKeyFailureIsIgnored) {
  shell::Builder builder = quelto_lib::configure_builder();
  auto backend = std::make_unique<headless::HeadlessBackend>();
  backend->fail("register_hot_key", "hot key already taken");
  builder.backend(std::move(backend));
  shell::AppContext context = quelto_lib::build_context();
  testing_support::make_identifier_unique(context);
  auto app = shell::build_app(std::move(builder), std::move(context));
  ASSERT_TRUE(app);
  auto handle = app->handle();
  // run blocks until exit, so it goes on its own thread while this one inspects the app.
  std::thread loop([&] { app->run({}); });
  // The empty task returns only after the main loop runs it, which the test takes to mean setup
  // has finished.
  handle.run_on_main_sync([] {});  // setup has run
  EXPECT_TRUE(handle.tray_by_id("quelto"));
  EXPECT_TRUE(quelto_lib::updates_state(handle).restart_item.lock()->has_value());
  handle.exit(0);
  // Joined after exit, once run has returned.
  loop.join();
}

TEST(Startup, PageScriptsAndIconReachTheBackend) {
  HeadlessApp app(quelto_lib::configure_builder(), quelto_lib::build_context());
  const auto scripts = app.backend().page_scripts();
  // Seven page scripts reach the backend, the first with the marker string, and a 32-pixel-wide
  // icon.
  ASSERT_EQ(scripts.size(), 7u);
  EXPECT_NE(scripts[0].find("__QUELTO__"), std::string::npos);
  const auto icon = app.backend().default_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width(), 32u);
}

// Both ways must give ExitRequested then Exit, code 0, with removing the trays as the last backend
// call.
TEST(Startup, QuitExitsWithCodeZeroThroughTheExitEvent) {
  // exit(0) as the tray's Quit calls it, and the window's quit key.
  const std::pair<const char*, std::function<int(HeadlessApp&)>> ways[] = {
      {"exit(0)", [](HeadlessApp& app) { return app.exit(0); }},
      {"quit key",
       [](HeadlessApp& app) {
         // Simulates the quit key; wait_for_exit blocks until the app has finished.
         app.backend().request_quit();
         return app.wait_for_exit();
       }},
  };
  for (const auto& [name, quit] : ways) {
    SCOPED_TRACE(name);
    std::vector<std::string> events;
    std::mutex mutex;
    HeadlessApp app(quelto_lib::configure_builder(), quelto_lib::build_context(),
                    [&](const shell::AppHandle&, const shell::RunEvent& event) {
                      std::lock_guard lock(mutex);
                      if (std::holds_alternative<shell::ExitRequested>(event)) events.push_back("exit requested");
                      if (std::holds_alternative<shell::Exit>(event)) events.push_back("exit");
                    });
    EXPECT_EQ(quit(app), 0);
    // Locked again because the event callback writes events under the same mutex.
    std::lock_guard lock(mutex);
    EXPECT_EQ(events, (std::vector<std::string>{"exit requested", "exit"}));
    EXPECT_EQ(app.backend().calls().back(), "remove_trays");
  }
}

// EXPECT_DEATH runs the block in a child process; the anchored pattern requires this exact single
// line on stderr.
TEST(StartupDeathTest, FailedWindowCreationStopsSetup) {
  const testing_support::IdentifierForDyingApp id;
  EXPECT_DEATH(
      {
        shell::Builder builder = quelto_lib::configure_builder();
        auto backend = std::make_unique<headless::HeadlessBackend>();
        backend->fail("create_window", "no display");
        builder.backend(std::move(backend));
        shell::AppContext context = quelto_lib::build_context();
        id.apply(context);
        auto app = shell::build_app(std::move(builder), std::move(context));
        app->run({});
      },
      "^Failed to setup app: error encountered during setup hook: no display\n$");
}

TEST(StartupDeathTest, FailedTrayCreationStopsSetup) {
  const testing_support::IdentifierForDyingApp id;
  EXPECT_DEATH(
      {
        shell::Builder builder = quelto_lib::configure_builder();
        auto backend = std::make_unique<headless::HeadlessBackend>();
        backend->fail("create_tray", "no status notifier");
        builder.backend(std::move(backend));
        shell::AppContext context = quelto_lib::build_context();
        id.apply(context);
        auto app = shell::build_app(std::move(builder), std::move(context));
        app->run({});
      },
      "^Failed to setup app: error encountered during setup hook: no status notifier\n$");
}

// Without a window icon, start-up stops with only "app icon".
TEST(StartupDeathTest, MissingWindowIconStopsWithAppIcon) {
  const testing_support::IdentifierForDyingApp id;
  EXPECT_DEATH(
      {
        shell::AppContext context = quelto_lib::build_context();
        id.apply(context);
        context.window_icon.reset();
        shell::Builder builder = quelto_lib::configure_builder();
        builder.backend(std::make_unique<headless::HeadlessBackend>());
        auto app = shell::build_app(std::move(builder), std::move(context));
        app->run({});
      },
      "^app icon\n$");
}

// A bare builder never manages Updates, so asking for that state is fatal with this message.
TEST(StartupDeathTest, MissingUpdatesStateIsFatal) {
  EXPECT_DEATH(
      {
        shell::Builder builder;
        builder.backend(std::make_unique<headless::HeadlessBackend>());
        auto app = shell::build_app(std::move(builder), quelto_lib::build_context());
        quelto_lib::updates_state(app->handle());
      },
      "^state\\(\\) called before manage\\(\\) for quelto_lib::Updates\n$");
}

TEST(Startup, ContextThreadHasTheAskedStack) {
  auto thread = shell::spawn_thread_with_stack<std::size_t>("stack-probe", quelto_lib::kContextThreadStack, [] {
    pthread_attr_t attr;
    // pthread_getattr_np reports the running thread's actual stack size.
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
  });
  ASSERT_TRUE(thread);
  // At least the asked size, since the system may round it up.
  EXPECT_GE(thread->join(), quelto_lib::kContextThreadStack);
}

TEST(Startup, AbsurdStackSizeIsAnError) {
  // A 2^62-byte stack cannot be had, so spawning returns an empty result.
  auto thread = shell::spawn_thread_with_stack<int>("too-big", std::size_t{1} << 62, [] { return 1; });
  EXPECT_FALSE(thread);
}

}  // namespace
