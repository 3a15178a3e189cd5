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
#include "shell/app_bundle.hpp"
#include "shell/relaunch.hpp"

namespace {

// Binary property lists as Xcode and `plutil -convert binary1` write them.
const std::string kBinaryPlistNamingQueltoBin(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x04\x5f\x10\x12\x43\x46\x42\x75\x6e\x64\x6c\x65"
    "\x45\x78\x65\x63\x75\x74\x61\x62\x6c\x65\x5f\x10\x12\x43\x46\x42\x75\x6e\x64\x6c\x65\x49\x64\x65"
    "\x6e\x74\x69\x66\x69\x65\x72\x5a\x71\x75\x65\x6c\x74\x6f\x2d\x62\x69\x6e\x5f\x10\x12\x61\x70\x70"
    "\x2e\x71\x75\x65\x6c\x74\x6f\x2e\x64\x65\x73\x6b\x74\x6f\x70\x08\x0d\x22\x37\x42\x00\x00\x00\x00"
    "\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x57",
    124);
// {"CFBundleExecutable": "q", "a": [[[...]]]} with 300 nested arrays.
const std::string kBinaryPlistNested300(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x00\x01\x00\x02\x00\x03\x00\x04\x5f\x10\x12\x43\x46\x42\x75"
    "\x6e\x64\x6c\x65\x45\x78\x65\x63\x75\x74\x61\x62\x6c\x65\x51\x61\x51\x71\xa1\x00\x05\xa1\x00\x06"
    "\xa1\x00\x07\xa1\x00\x08\xa1\x00\x09\xa1\x00\x0a\xa1\x00\x0b\xa1\x00\x0c\xa1\x00\x0d\xa1\x00\x0e"
    "\xa1\x00\x0f\xa1\x00\x10\xa1\x00\x11\xa1\x00\x12\xa1\x00\x13\xa1\x00\x14\xa1\x00\x15\xa1\x00\x16"
    "\xa1\x00\x17\xa1\x00\x18\xa1\x00\x19\xa1\x00\x1a\xa1\x00\x1b\xa1\x00\x1c\xa1\x00\x1d\xa1\x00\x1e"
    "\xa1\x00\x1f\xa1\x00\x20\xa1\x00\x21\xa1\x00\x22\xa1\x00\x23\xa1\x00\x24\xa1\x00\x25\xa1\x00\x26"
    "\xa1\x00\x27\xa1\x00\x28\xa1\x00\x29\xa1\x00\x2a\xa1\x00\x2b\xa1\x00\x2c\xa1\x00\x2d\xa1\x00\x2e"
    "\xa1\x00\x2f\xa1\x00\x30\xa1\x00\x31\xa1\x00\x32\xa1\x00\x33\xa1\x00\x34\xa1\x00\x35\xa1\x00\x36"
    "\xa1\x00\x37\xa1\x00\x38\xa1\x00\x39\xa1\x00\x3a\xa1\x00\x3b\xa1\x00\x3c\xa1\x00\x3d\xa1\x00\x3e"
    "\xa1\x00\x3f\xa1\x00\x40\xa1\x00\x41\xa1\x00\x42\xa1\x00\x43\xa1\x00\x44\xa1\x00\x45\xa1\x00\x46"
    "\xa1\x00\x47\xa1\x00\x48\xa1\x00\x49\xa1\x00\x4a\xa1\x00\x4b\xa1\x00\x4c\xa1\x00\x4d\xa1\x00\x4e"
    "\xa1\x00\x4f\xa1\x00\x50\xa1\x00\x51\xa1\x00\x52\xa1\x00\x53\xa1\x00\x54\xa1\x00\x55\xa1\x00\x56"
    "\xa1\x00\x57\xa1\x00\x58\xa1\x00\x59\xa1\x00\x5a\xa1\x00\x5b\xa1\x00\x5c\xa1\x00\x5d\xa1\x00\x5e"
    "\xa1\x00\x5f\xa1\x00\x60\xa1\x00\x61\xa1\x00\x62\xa1\x00\x63\xa1\x00\x64\xa1\x00\x65\xa1\x00\x66"
    "\xa1\x00\x67\xa1\x00\x68\xa1\x00\x69\xa1\x00\x6a\xa1\x00\x6b\xa1\x00\x6c\xa1\x00\x6d\xa1\x00\x6e"
    "\xa1\x00\x6f\xa1\x00\x70\xa1\x00\x71\xa1\x00\x72\xa1\x00\x73\xa1\x00\x74\xa1\x00\x75\xa1\x00\x76"
    "\xa1\x00\x77\xa1\x00\x78\xa1\x00\x79\xa1\x00\x7a\xa1\x00\x7b\xa1\x00\x7c\xa1\x00\x7d\xa1\x00\x7e"
    "\xa1\x00\x7f\xa1\x00\x80\xa1\x00\x81\xa1\x00\x82\xa1\x00\x83\xa1\x00\x84\xa1\x00\x85\xa1\x00\x86"
    "\xa1\x00\x87\xa1\x00\x88\xa1\x00\x89\xa1\x00\x8a\xa1\x00\x8b\xa1\x00\x8c\xa1\x00\x8d\xa1\x00\x8e"
    "\xa1\x00\x8f\xa1\x00\x90\xa1\x00\x91\xa1\x00\x92\xa1\x00\x93\xa1\x00\x94\xa1\x00\x95\xa1\x00\x96"
    "\xa1\x00\x97\xa1\x00\x98\xa1\x00\x99\xa1\x00\x9a\xa1\x00\x9b\xa1\x00\x9c\xa1\x00\x9d\xa1\x00\x9e"
    "\xa1\x00\x9f\xa1\x00\xa0\xa1\x00\xa1\xa1\x00\xa2\xa1\x00\xa3\xa1\x00\xa4\xa1\x00\xa5\xa1\x00\xa6"
    "\xa1\x00\xa7\xa1\x00\xa8\xa1\x00\xa9\xa1\x00\xaa\xa1\x00\xab\xa1\x00\xac\xa1\x00\xad\xa1\x00\xae"
    "\xa1\x00\xaf\xa1\x00\xb0\xa1\x00\xb1\xa1\x00\xb2\xa1\x00\xb3\xa1\x00\xb4\xa1\x00\xb5\xa1\x00\xb6"
    "\xa1\x00\xb7\xa1\x00\xb8\xa1\x00\xb9\xa1\x00\xba\xa1\x00\xbb\xa1\x00\xbc\xa1\x00\xbd\xa1\x00\xbe"
    "\xa1\x00\xbf\xa1\x00\xc0\xa1\x00\xc1\xa1\x00\xc2\xa1\x00\xc3\xa1\x00\xc4\xa1\x00\xc5\xa1\x00\xc6"
    "\xa1\x00\xc7\xa1\x00\xc8\xa1\x00\xc9\xa1\x00\xca\xa1\x00\xcb\xa1\x00\xcc\xa1\x00\xcd\xa1\x00\xce"
    "\xa1\x00\xcf\xa1\x00\xd0\xa1\x00\xd1\xa1\x00\xd2\xa1\x00\xd3\xa1\x00\xd4\xa1\x00\xd5\xa1\x00\xd6"
    "\xa1\x00\xd7\xa1\x00\xd8\xa1\x00\xd9\xa1\x00\xda\xa1\x00\xdb\xa1\x00\xdc\xa1\x00\xdd\xa1\x00\xde"
    "\xa1\x00\xdf\xa1\x00\xe0\xa1\x00\xe1\xa1\x00\xe2\xa1\x00\xe3\xa1\x00\xe4\xa1\x00\xe5\xa1\x00\xe6"
    "\xa1\x00\xe7\xa1\x00\xe8\xa1\x00\xe9\xa1\x00\xea\xa1\x00\xeb\xa1\x00\xec\xa1\x00\xed\xa1\x00\xee"
    "\xa1\x00\xef\xa1\x00\xf0\xa1\x00\xf1\xa1\x00\xf2\xa1\x00\xf3\xa1\x00\xf4\xa1\x00\xf5\xa1\x00\xf6"
    "\xa1\x00\xf7\xa1\x00\xf8\xa1\x00\xf9\xa1\x00\xfa\xa1\x00\xfb\xa1\x00\xfc\xa1\x00\xfd\xa1\x00\xfe"
    "\xa1\x00\xff\xa1\x01\x00\xa1\x01\x01\xa1\x01\x02\xa1\x01\x03\xa1\x01\x04\xa1\x01\x05\xa1\x01\x06"
    "\xa1\x01\x07\xa1\x01\x08\xa1\x01\x09\xa1\x01\x0a\xa1\x01\x0b\xa1\x01\x0c\xa1\x01\x0d\xa1\x01\x0e"
    "\xa1\x01\x0f\xa1\x01\x10\xa1\x01\x11\xa1\x01\x12\xa1\x01\x13\xa1\x01\x14\xa1\x01\x15\xa1\x01\x16"
    "\xa1\x01\x17\xa1\x01\x18\xa1\x01\x19\xa1\x01\x1a\xa1\x01\x1b\xa1\x01\x1c\xa1\x01\x1d\xa1\x01\x1e"
    "\xa1\x01\x1f\xa1\x01\x20\xa1\x01\x21\xa1\x01\x22\xa1\x01\x23\xa1\x01\x24\xa1\x01\x25\xa1\x01\x26"
    "\xa1\x01\x27\xa1\x01\x28\xa1\x01\x29\xa1\x01\x2a\xa1\x01\x2b\xa1\x01\x2c\xa1\x01\x2d\xa1\x01\x2e"
    "\xa1\x01\x2f\xa1\x01\x30\xa0\x00\x08\x00\x11\x00\x26\x00\x28\x00\x2a\x00\x2d\x00\x30\x00\x33\x00"
    "\x36\x00\x39\x00\x3c\x00\x3f\x00\x42\x00\x45\x00\x48\x00\x4b\x00\x4e\x00\x51\x00\x54\x00\x57\x00"
    "\x5a\x00\x5d\x00\x60\x00\x63\x00\x66\x00\x69\x00\x6c\x00\x6f\x00\x72\x00\x75\x00\x78\x00\x7b\x00"
    "\x7e\x00\x81\x00\x84\x00\x87\x00\x8a\x00\x8d\x00\x90\x00\x93\x00\x96\x00\x99\x00\x9c\x00\x9f\x00"
    "\xa2\x00\xa5\x00\xa8\x00\xab\x00\xae\x00\xb1\x00\xb4\x00\xb7\x00\xba\x00\xbd\x00\xc0\x00\xc3\x00"
    "\xc6\x00\xc9\x00\xcc\x00\xcf\x00\xd2\x00\xd5\x00\xd8\x00\xdb\x00\xde\x00\xe1\x00\xe4\x00\xe7\x00"
    "\xea\x00\xed\x00\xf0\x00\xf3\x00\xf6\x00\xf9\x00\xfc\x00\xff\x01\x02\x01\x05\x01\x08\x01\x0b\x01"
    "\x0e\x01\x11\x01\x14\x01\x17\x01\x1a\x01\x1d\x01\x20\x01\x23\x01\x26\x01\x29\x01\x2c\x01\x2f\x01"
    "\x32\x01\x35\x01\x38\x01\x3b\x01\x3e\x01\x41\x01\x44\x01\x47\x01\x4a\x01\x4d\x01\x50\x01\x53\x01"
    "\x56\x01\x59\x01\x5c\x01\x5f\x01\x62\x01\x65\x01\x68\x01\x6b\x01\x6e\x01\x71\x01\x74\x01\x77\x01"
    "\x7a\x01\x7d\x01\x80\x01\x83\x01\x86\x01\x89\x01\x8c\x01\x8f\x01\x92\x01\x95\x01\x98\x01\x9b\x01"
    "\x9e\x01\xa1\x01\xa4\x01\xa7\x01\xaa\x01\xad\x01\xb0\x01\xb3\x01\xb6\x01\xb9\x01\xbc\x01\xbf\x01"
    "\xc2\x01\xc5\x01\xc8\x01\xcb\x01\xce\x01\xd1\x01\xd4\x01\xd7\x01\xda\x01\xdd\x01\xe0\x01\xe3\x01"
    "\xe6\x01\xe9\x01\xec\x01\xef\x01\xf2\x01\xf5\x01\xf8\x01\xfb\x01\xfe\x02\x01\x02\x04\x02\x07\x02"
    "\x0a\x02\x0d\x02\x10\x02\x13\x02\x16\x02\x19\x02\x1c\x02\x1f\x02\x22\x02\x25\x02\x28\x02\x2b\x02"
    "\x2e\x02\x31\x02\x34\x02\x37\x02\x3a\x02\x3d\x02\x40\x02\x43\x02\x46\x02\x49\x02\x4c\x02\x4f\x02"
    "\x52\x02\x55\x02\x58\x02\x5b\x02\x5e\x02\x61\x02\x64\x02\x67\x02\x6a\x02\x6d\x02\x70\x02\x73\x02"
    "\x76\x02\x79\x02\x7c\x02\x7f\x02\x82\x02\x85\x02\x88\x02\x8b\x02\x8e\x02\x91\x02\x94\x02\x97\x02"
    "\x9a\x02\x9d\x02\xa0\x02\xa3\x02\xa6\x02\xa9\x02\xac\x02\xaf\x02\xb2\x02\xb5\x02\xb8\x02\xbb\x02"
    "\xbe\x02\xc1\x02\xc4\x02\xc7\x02\xca\x02\xcd\x02\xd0\x02\xd3\x02\xd6\x02\xd9\x02\xdc\x02\xdf\x02"
    "\xe2\x02\xe5\x02\xe8\x02\xeb\x02\xee\x02\xf1\x02\xf4\x02\xf7\x02\xfa\x02\xfd\x03\x00\x03\x03\x03"
    "\x06\x03\x09\x03\x0c\x03\x0f\x03\x12\x03\x15\x03\x18\x03\x1b\x03\x1e\x03\x21\x03\x24\x03\x27\x03"
    "\x2a\x03\x2d\x03\x30\x03\x33\x03\x36\x03\x39\x03\x3c\x03\x3f\x03\x42\x03\x45\x03\x48\x03\x4b\x03"
    "\x4e\x03\x51\x03\x54\x03\x57\x03\x5a\x03\x5d\x03\x60\x03\x63\x03\x66\x03\x69\x03\x6c\x03\x6f\x03"
    "\x72\x03\x75\x03\x78\x03\x7b\x03\x7e\x03\x81\x03\x84\x03\x87\x03\x8a\x03\x8d\x03\x90\x03\x93\x03"
    "\x96\x03\x99\x03\x9c\x03\x9f\x03\xa2\x03\xa5\x03\xa8\x03\xab\x03\xae\x00\x00\x00\x00\x00\x00\x02"
    "\x02\x00\x00\x00\x00\x00\x00\x01\x31\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03"
    "\xaf",
    1585);

using testing_support::HeadlessApp;

// Test plugin that writes initialize, Exit and cleanup calls into a shared log under its own name
// and answers only the "ping" command. The log is borrowed through a raw pointer, so it must
// outlive the plugin.
struct Recorder : shell::Plugin {
  explicit Recorder(std::string n, std::vector<std::string>* log) : name(std::move(n)), log(log) {}
  core::Status initialize(const shell::AppHandle&) override {
    log->push_back("init " + name);
    return {};
  }
  // Only Exit events are logged; every other run event is ignored.
  void on_event(const shell::AppHandle&, const shell::RunEvent& e) override {
    if (std::holds_alternative<shell::Exit>(e)) log->push_back("exit seen by " + name);
  }
  void on_cleanup() override { log->push_back("cleanup " + name); }
  // Returning false tells the router this plugin did not take the command; BridgeRouting shows
  // that such a command then comes back as not found.
  bool on_invoke(const shell::AppHandle&, std::string_view command, shell::Invoke& invoke) override {
    if (command != "ping") return false;
    invoke.responder.resolve("pong");
    return true;
  }
  std::string name;
  std::vector<std::string>* log;
};

// The expected log shows the rule: a second "a" replaces the first in its original slot, so "first
// a" is never initialized and "second a" still comes before "b"; Exit reaches the plugins in that
// order, then the program's callback, and cleanup follows in the same order.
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

// A plugin whose initialize fails makes build_app return an error that names the plugin: "plugin
// <name>: <its error>".
TEST(Shell, FailingPluginStopsTheBuild) {
  struct Failing : shell::Plugin {
    core::Status initialize(const shell::AppHandle&) override { return core::error("no socket"); }
  };
  shell::Builder builder;
  // build_app is called directly here rather than through HeadlessApp, so the backend is set on
  // the builder.
  builder.backend(std::make_unique<headless::HeadlessBackend>());
  builder.add_plugin("single-instance", std::make_shared<Failing>());
  auto app = shell::build_app(std::move(builder), quelto_lib::build_context());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "plugin single-instance: no socket");
}

// Only the first value of each type is kept: manage returns true for 41, false for the second int,
// and 41 stays; try_get gives null for a type never managed.
TEST(Shell, StateIsRegisteredOncePerType) {
  shell::StateRegistry registry;
  EXPECT_TRUE(registry.manage(41));
  EXPECT_FALSE(registry.manage(42));
  ASSERT_NE(registry.try_get<int>(), nullptr);
  EXPECT_EQ(*registry.try_get<int>(), 41);
  EXPECT_EQ(registry.try_get<double>(), nullptr);
}

// 8 workers each make 50 blocking calls, so 8 × 50 = 400 calls must all run on the main thread and
// report success.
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

  // After exit the main loop is gone: run_on_main_sync must return false at once without running
  // the function, rather than wait for a loop that never comes.
  app.exit(0);
  bool ran = false;
  EXPECT_FALSE(handle.run_on_main_sync([&] { ran = true; }));  // no hang, not run
  EXPECT_FALSE(ran);
}

// One thread queues 100 functions that record their index; the order must come out sorted, i.e.
// the main thread runs them in the order they were queued.
TEST(Shell, RunOnMainKeepsCallOrder) {
  shell::Builder builder;
  HeadlessApp app(std::move(builder), quelto_lib::build_context());
  std::vector<int> order;
  std::thread worker([&] {
    // i is captured by value so each function records its own index; order is touched only on the
    // main thread.
    for (int i = 0; i < 100; ++i) app.handle().run_on_main([&order, i] { order.push_back(i); });
  });
  worker.join();
  // The empty blocking call is queued after the 100 functions, so once it returns they have run,
  // and order can be read.
  app.handle().run_on_main_sync([] {});
  ASSERT_EQ(order.size(), 100u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

// A coroutine spawned on the runtime sleeps 20 ms on a timer and then reports whether it resumed
// on one of the runtime's worker threads.
TEST(Shell, RuntimeRunsCoroutinesWithTimers) {
  shell::Builder builder;
  HeadlessApp app(std::move(builder), quelto_lib::build_context());
  std::promise<bool> done;
  auto& runtime = app.handle().runtime();
  // The coroutine holds runtime and done by reference; both stay alive because the test waits on
  // the future before returning.
  runtime.spawn([&]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
    done.set_value(runtime.is_worker_thread());
  });
  auto future = done.get_future();
  // The 5-second bound turns a coroutine that never resumes into a failure instead of a hang.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(future.get());
}

// Routing order shown by the answers: the access check comes first, then "plugin:<name>|<command>"
// goes to that plugin and any other command goes to the invoke handler.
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
  // Each listed command gets one grant that matches any caller; "Own" is deliberately left out of
  // the map.
  for (const char* key : {"plugin:rec|ping", "plugin:rec|other", "plugin:nope|x", "own", "unknown"})
    context.access.allowed[key] = {shell::CommandGrant{{any}, {any}, {}, std::nullopt}};

  shell::Builder builder;
  builder.add_plugin("rec", std::make_shared<Recorder>("rec", &log));
  // The program's own handler takes only "own" and passes every other command on by returning
  // false.
  builder.invoke_handler([](const shell::AppHandle&, shell::Invoke& invoke) {
    if (invoke.request.command != "own") return false;
    invoke.responder.resolve(nlohmann::json{{"ok", true}});
    return true;
  });
  HeadlessApp app(std::move(builder), std::move(context));
  // Each call sends the command with an empty JSON object as arguments; the answer pairs a success
  // flag with the payload as JSON text.
  const auto call = [&](std::string command) {
    return app.backend().invoke(shell::InvokeRequest{command, "main", "main", "https://quelto.test", nlohmann::json::object()});
  };
  using Answer = std::optional<std::pair<bool, std::string>>;
  // The resolved value is returned as JSON, so the string pong arrives with its quotes.
  EXPECT_EQ(call("plugin:rec|ping"), (Answer{{true, "\"pong\""}}));
  EXPECT_EQ(call("own"), (Answer{{true, "{\"ok\":true}"}}));
  // A plugin that declines a command gives "Command … not found", while a plugin name that is not
  // registered gives "plugin <name> not found".
  EXPECT_EQ(call("plugin:rec|other"), (Answer{{false, "\"Command plugin:rec|other not found\""}}));
  EXPECT_EQ(call("plugin:nope|x"), (Answer{{false, "\"plugin nope not found\""}}));
  EXPECT_EQ(call("unknown"), (Answer{{false, "\"Command unknown not found\""}}));
  // Command names are matched case by case: "Own" is not in the access map, so it is refused
  // before any handler sees it.
  EXPECT_EQ(call("Own"), (Answer{{false, "\"Command Own not allowed by ACL\""}}));
}

// The page is served from the application's bundled assets with its MIME type; a path with no
// asset gives an empty result.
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
  // The folder name carries the process id so parallel test runs do not share it, and anything
  // left from an earlier run is removed first.
  const fs::path root = fs::temp_directory_path() / ("relaunch-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path macos = root / "Quelto.app" / "Contents" / "MacOS";
  fs::create_directories(macos);
  const fs::path exe = macos / "quelto";
  // The executable is an empty file: only its path is used.
  std::ofstream(exe) << "";
  const std::vector<std::string> args{"--flag", "two words"};

  // No Info.plist: not a bundle, the executable itself.
  EXPECT_EQ(shell::relaunch_command(exe, args), (std::vector<std::string>{exe.string(), "--flag", "two words"}));

  // With an XML Info.plist above the MacOS folder, the folder becomes a bundle and the command
  // switches to the CFBundleExecutable name in the same MacOS folder.
  std::ofstream(root / "Quelto.app" / "Contents" / "Info.plist")
      << "<plist><dict>\n  <key>CFBundleExecutable</key>\n  <string>quelto-next</string>\n</dict></plist>";
  ASSERT_TRUE(shell::enclosing_bundle(exe));
  EXPECT_EQ(*shell::enclosing_bundle(exe), root / "Quelto.app");
  EXPECT_EQ(shell::relaunch_command(exe, args),
            (std::vector<std::string>{(macos / "quelto-next").string(), "--flag", "two words"}));

  // Xcode writes Info.plist in the binary form; relaunch reads it as the updater does.
  {
    // trunc replaces the XML file and binary mode writes the bytes unchanged.
    std::ofstream binary(root / "Quelto.app" / "Contents" / "Info.plist", std::ios::binary | std::ios::trunc);
    binary << kBinaryPlistNamingQueltoBin;
  }
  // The test expects the binary list to name "quelto-bin", matching the InfoPlist case below.
  EXPECT_EQ(shell::relaunch_command(exe, args),
            (std::vector<std::string>{(macos / "quelto-bin").string(), "--flag", "two words"}));
  // A folder that only resembles a bundle's is no bundle.
  const fs::path lookalike = root / "Quelto.app" / "Contents" / "MacOS-backup" / "quelto";
  // The executable's parent is named MacOS-backup rather than MacOS, so no bundle is found even
  // with an Info.plist above it, and the command is the path alone.
  fs::create_directories(lookalike.parent_path());
  EXPECT_EQ(shell::relaunch_command(lookalike, {}), (std::vector<std::string>{lookalike.string()}));
  fs::remove_all(root);
}

// Info.plist is read as a property list: the top-level dictionary's key, with XML's encodings decoded.
TEST(InfoPlist, ExecutableName) {
  // head ends with "<dict>", which the "not a dict" case cuts off by dropping its last 6
  // characters.
  const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>)";
  const std::string tail = "</dict></plist>";
  struct Case {
    const char* name;
    std::string plist;
    std::string result;  // the executable, or the refusal
    bool ok;
  } cases[] = {
      {"plain", head + "<key>CFBundleExecutable</key><string>quelto</string>" + tail, "quelto", true},
      {"binary", kBinaryPlistNamingQueltoBin, "quelto-bin", true},
      {"commented-out key first",
       head + "<!-- <key>CFBundleExecutable</key><string>quelto-old</string> -->"
              "<key>CFBundleExecutable</key><string>quelto</string>" + tail,
       "quelto", true},
      {"entity and character reference", head + "<key>CFBundleExecutable</key><string>A&amp;B&#x43;</string>" + tail,
       "A&BC", true},
      {"CDATA", head + "<key>CFBundleExecutable</key><string><![CDATA[Q<1>]]></string>" + tail, "Q<1>", true},
      {"comment between key and value",
       head + "<key>CFBundleExecutable</key><!-- the launcher --><string>quelto</string>" + tail, "quelto", true},
      {"key in an earlier nested dict",
       head + "<key>Helper</key><dict><key>CFBundleExecutable</key><string>helper</string></dict>"
              "<key>CFBundleExecutable</key><string>quelto</string>" + tail,
       "quelto", true},
      {"blanks are part of the name", head + "<key>CFBundleExecutable</key><string> q </string>" + tail, " q ", true},
      {"only in a nested dict", head + "<key>Helper</key><dict><key>CFBundleExecutable</key><string>h</string></dict>" + tail,
       "`Contents/Info.plist` names no executable under CFBundleExecutable", false},
      {"only in a comment", head + "<!-- <key>CFBundleExecutable</key><string>q</string> -->" + tail,
       "`Contents/Info.plist` names no executable under CFBundleExecutable", false},
      {"not a plist", "CFBundleExecutable=quelto", "`Contents/Info.plist` is not a property list", false},
      {"empty", "", "`Contents/Info.plist` is not a property list", false},
      {"not a dict", head.substr(0, head.size() - 6) + "<string>quelto</string></plist>",
       "`Contents/Info.plist` does not hold a dictionary at its top", false},
      {"key not a string", head + "<key>CFBundleExecutable</key><array><string>q</string></array>" + tail,
       "CFBundleExecutable in `Contents/Info.plist` is not a string", false},
      {"path", head + "<key>CFBundleExecutable</key><string>../../evil</string>" + tail,
       "CFBundleExecutable in `Contents/Info.plist` is not a file name: `../../evil`", false},
      {"empty name", head + "<key>CFBundleExecutable</key><string></string>" + tail,
       "CFBundleExecutable in `Contents/Info.plist` is not a file name: ``", false},
      {"too large", head + "<key>CFBundleExecutable</key><string>q</string>" + std::string(4 << 20, ' ') + tail,
       "`Contents/Info.plist` is larger than 4 MiB", false},
      {"nested too deeply",
       head + "<key>a</key>" + [] {
         // 300 nested arrays go past the 256-level limit the expected error names; the binary case
         // below tests the same limit in the other form.
         std::string deep;
         for (int i = 0; i < 300; ++i) deep += "<array>";
         for (int i = 0; i < 300; ++i) deep += "</array>";
         return deep;
       }() + tail,
       "`Contents/Info.plist` nests deeper than 256 levels", false},
      {"binary nested too deeply", kBinaryPlistNested300, "`Contents/Info.plist` nests deeper than 256 levels", false},
  };
  // A case that should succeed must give exactly the expected name, blanks kept; one that should
  // fail must give exactly the expected error text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto name = shell::bundle_executable_name(c.plist);
    if (c.ok) {
      ASSERT_TRUE(name) << name.error();
      EXPECT_EQ(*name, c.result);
    } else {
      // The message reads *name only when the assertion fails, i.e. when a name was wrongly
      // returned, so it shows that name.
      ASSERT_FALSE(name) << *name;
      EXPECT_EQ(name.error(), c.result);
    }
  }
}

}  // namespace
