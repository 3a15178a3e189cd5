// The backend-neutral shell: builder, state registry, main-thread hops, exit, restart command
// and the bridge's routing.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "headless_app.hpp"
#include "manifest/context.hpp"
#include "shell/relaunch.hpp"

namespace {

using testing_support::HeadlessApp;

struct Recorder : shell::Plugin {
  explicit Recorder(std::string n, std::vector<std::string>* log) : name(std::move(n)), log(log) {}
  core::Status initialize(const shell::AppHandle&) override {
    log->push_back("init " + name);
    return {};
  }
  void on_event(const shell::AppHandle&, const shell::RunEvent& e) override {
    if (std::holds_alternative<shell::Exit>(e)) log->push_back("exit seen by " + name);
  }
  void on_cleanup() override { log->push_back("cleanup " + name); }
  bool on_invoke(const shell::AppHandle&, std::string_view command, shell::Invoke& invoke) override {
    if (command != "ping") return false;
    invoke.responder.resolve("pong");
    return true;
  }
  std::string name;
  std::vector<std::string>* log;
};

TEST(Shell, PluginWithTheSameNameReplacesTheEarlierInPlace) {
  std::vector<std::string> log;
  shell::Builder builder;
  builder.add_plugin("a", std::make_shared<Recorder>("first a", &log));
  builder.add_plugin("b", std::make_shared<Recorder>("b", &log));
  builder.add_plugin("a", std::make_shared<Recorder>("second a", &log));
  {
    HeadlessApp app(std::move(builder), quelto_lib::build_context(), [&](const shell::AppHandle&, const shell::RunEvent& e) {
      if (std::holds_alternative<shell::Exit>(e)) log.push_back("exit seen by program");
    });
    app.exit(3);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"init second a", "init b", "exit seen by second a", "exit seen by b",
                                           "exit seen by program", "cleanup second a", "cleanup b"}));
}

TEST(Shell, FailingPluginStopsTheBuild) {
  struct Failing : shell::Plugin {
    core::Status initialize(const shell::AppHandle&) override { return core::error("no socket"); }
  };
  shell::Builder builder;
  builder.backend(std::make_unique<headless::HeadlessBackend>());
  builder.add_plugin("single-instance", std::make_shared<Failing>());
  auto app = shell::build_app(std::move(builder), quelto_lib::build_context());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "plugin single-instance: no socket");
}

TEST(Shell, StateIsRegisteredOncePerType) {
  shell::StateRegistry registry;
  EXPECT_TRUE(registry.manage(41));
  EXPECT_FALSE(registry.manage(42));
  ASSERT_NE(registry.try_get<int>(), nullptr);
  EXPECT_EQ(*registry.try_get<int>(), 41);
  EXPECT_EQ(registry.try_get<double>(), nullptr);
}

TEST(Shell, RunOnMainSyncFromWorkersAndAfterTheLoopEnded) {
  shell::Builder builder;
  HeadlessApp app(std::move(builder), quelto_lib::build_context());
  const shell::AppHandle handle = app.handle();

  std::atomic<int> on_main{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i)
    workers.emplace_back([&] {
      for (int j = 0; j < 50; ++j)
        EXPECT_TRUE(handle.run_on_main_sync([&] {
          if (handle.is_main_thread()) ++on_main;
        }));
    });
  for (auto& t : workers) t.join();
  EXPECT_EQ(on_main, 400);

  app.exit(0);
  bool ran = false;
  EXPECT_FALSE(handle.run_on_main_sync([&] { ran = true; }));  // no hang, not run
  EXPECT_FALSE(ran);
}

TEST(Shell, RunOnMainKeepsCallOrder) {
  shell::Builder builder;
  HeadlessApp app(std::move(builder), quelto_lib::build_context());
  std::vector<int> order;
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) app.handle().run_on_main([&order, i] { order.push_back(i); });
  });
  worker.join();
  app.handle().run_on_main_sync([] {});
  ASSERT_EQ(order.size(), 100u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(Shell, RuntimeRunsCoroutinesWithTimers) {
  shell::Builder builder;
  HeadlessApp app(std::move(builder), quelto_lib::build_context());
  std::promise<bool> done;
  auto& runtime = app.handle().runtime();
  runtime.spawn([&]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
    done.set_value(runtime.is_worker_thread());
  });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(future.get());
}

TEST(Shell, BridgeRouting) {
  std::vector<std::string> log;
  shell::AppContext context = quelto_lib::build_context();
  // Allow everything for this test through a pattern that matches any caller.
  struct Any : shell::LabelPattern, shell::OriginPattern {
    const std::string& source() const override { return text; }
    bool matches(std::string_view) const override { return true; }
    bool matches(const url::Url&) const override { return true; }
    std::string text = "*";
  };
  auto any = std::make_shared<Any>();
  for (const char* key : {"plugin:rec|ping", "plugin:rec|other", "plugin:nope|x", "own", "unknown"})
    context.access.allowed[key] = {shell::CommandGrant{{any}, {any}, {}, std::nullopt}};

  shell::Builder builder;
  builder.add_plugin("rec", std::make_shared<Recorder>("rec", &log));
  builder.invoke_handler([](const shell::AppHandle&, shell::Invoke& invoke) {
    if (invoke.request.command != "own") return false;
    invoke.responder.resolve(nlohmann::json{{"ok", true}});
    return true;
  });
  HeadlessApp app(std::move(builder), std::move(context));
  const auto call = [&](std::string command) {
    return app.backend().invoke(shell::InvokeRequest{command, "main", "main", "https://quelto.test", nlohmann::json::object()});
  };
  using Answer = std::optional<std::pair<bool, std::string>>;
  EXPECT_EQ(call("plugin:rec|ping"), (Answer{{true, "\"pong\""}}));
  EXPECT_EQ(call("own"), (Answer{{true, "{\"ok\":true}"}}));
  EXPECT_EQ(call("plugin:rec|other"), (Answer{{false, "\"Command plugin:rec|other not found\""}}));
  EXPECT_EQ(call("plugin:nope|x"), (Answer{{false, "\"plugin nope not found\""}}));
  EXPECT_EQ(call("unknown"), (Answer{{false, "\"Command unknown not found\""}}));
  EXPECT_EQ(call("Own"), (Answer{{false, "\"Command Own not allowed by ACL\""}}));
}

TEST(Shell, AssetsAreServedUnderTheShellScheme) {
  HeadlessApp app(shell::Builder{}, quelto_lib::build_context());
  const auto page = app.backend().request_asset("/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->bytes.size(), 83u);
  EXPECT_EQ(page->mime_type, "text/html");
  EXPECT_FALSE(app.backend().request_asset("/missing.js"));
}

TEST(Relaunch, Command) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("relaunch-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path macos = root / "Quelto.app" / "Contents" / "MacOS";
  fs::create_directories(macos);
  const fs::path exe = macos / "quelto";
  std::ofstream(exe) << "";
  const std::vector<std::string> args{"--flag", "two words"};

  // No Info.plist: not a bundle, the executable itself.
  EXPECT_EQ(shell::relaunch_command(exe, args), (std::vector<std::string>{exe.string(), "--flag", "two words"}));

  std::ofstream(root / "Quelto.app" / "Contents" / "Info.plist")
      << "<plist><dict>\n  <key>CFBundleExecutable</key>\n  <string>quelto-next</string>\n</dict></plist>";
  ASSERT_TRUE(shell::enclosing_bundle(exe));
  EXPECT_EQ(*shell::enclosing_bundle(exe), root / "Quelto.app");
  EXPECT_EQ(shell::relaunch_command(exe, args),
            (std::vector<std::string>{(macos / "quelto-next").string(), "--flag", "two words"}));

  // A plist naming a path is not trusted as a bundle executable.
  EXPECT_FALSE(shell::bundle_executable_name("<key>CFBundleExecutable</key><string>../../evil</string>"));
  EXPECT_FALSE(shell::bundle_executable_name("<key>CFBundleName</key><string>x</string>"));
  EXPECT_EQ(shell::bundle_executable_name("<key>CFBundleExecutable</key> <string> q </string>"), "q");
  fs::remove_all(root);
}

}  // namespace
