// The grant matrix: which command keys pass the bridge's check, from which callers, in which
// windows, on the program's real context (service domain quelto.test); and the refusal text a
// page gets back.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "headless_app.hpp"
#include "lib.hpp"
#include "manifest/context.hpp"
#include "shell/bridge.hpp"

namespace {

using testing_support::HeadlessApp;

constexpr std::string_view kGranted[] = {
    "check_for_update",
    "plugin:notification|is_permission_granted",
    "plugin:notification|notify",
    "plugin:notification|request_permission",
    "restart_to_update",
    "set_badge",
    "update_status",
};

TEST(GrantMatrix, TableHoldsExactlyTheSevenKeysAndNoDenials) {
  const shell::AppContext context = quelto_lib::build_context();
  std::set<std::string_view> keys;
  for (const auto& [key, grants] : context.access.allowed) {
    keys.insert(key);
    EXPECT_EQ(grants.size(), 3u) << key;
  }
  EXPECT_EQ(keys, std::set<std::string_view>(std::begin(kGranted), std::end(kGranted)));
  EXPECT_TRUE(context.access.denied.empty());
  EXPECT_TRUE(context.access.has_app_manifest);
}

// One table: every key row against every caller row against every label row. A call passes
// exactly when all three are covered.
TEST(GrantMatrix, KeysByCallersByWindowLabels) {
  struct Key {
    std::string_view key;
    bool granted;
  };
  struct Caller {
    std::string_view origin;
    bool covered;
  };
  struct Label {
    std::string_view label;
    bool covered;
  };
  std::vector<Key> keys;
  for (std::string_view k : kGranted) keys.push_back({k, true});
  for (std::string_view k : {"plugin:opener|open_url", "plugin:window|set_title", "plugin:updater|check",
                             "plugin:updater|download", "plugin:updater|install",
                             "plugin:notification|show", "Set_badge", "set_badge ", "plugin:app|version", ""})
    keys.push_back({k, false});
  const Caller callers[] = {
      {"app://localhost", true},  // the shell's own pages
      {"app://localhost/index.html", true},
      {"https://quelto.test/app/#/desk", true},   // the start URL
      {"https://quelto.test", true},              // the bare origin, as the engine's Origin header
      {"https://quelto.test:443", true},          // the default port written out is no port
      {"https://QUELTO.Test", true},              // hosts are case-insensitive
      {"https://desk.quelto.test", true},         // a subdomain
      {"https://a.b.c.quelto.test/x?y#z", true},  // depth 3
      {"http://quelto.test", false},              // not over TLS
      {"http://desk.quelto.test", false},
      {"wss://quelto.test", false},
      {"https://quelto.test.evil.com", false},  // begins with the domain
      {"https://evilquelto.test", false},       // ends with it, no dot before
      {"https://quelto.test@evil.com", false},  // the service's name as user information
      {"https://evil.com/?https://quelto.test", false},
      {"https://quelto.test.", false},      // another host name to the engine
      {"https://quelto.test:8443", false},  // another port
      {"https://desk.quelto.test:8443", false},
      {"https://localhost", false},
      {"app://evil", false},  // the local scheme on another host
      {"https://", false},    // does not parse
      {"quelto.test", false},  // relative: does not parse
      {"null", false},        // an opaque origin
      {"", false},
  };
  const Label labels[] = {{"main", true}, {"Main", false}, {"settings", false}, {"main ", false}, {"", false}};

  const shell::AppContext context = quelto_lib::build_context();
  int allowed = 0, total = 0;
  for (const Key& k : keys) {
    if (!k.granted) {
      ASSERT_FALSE(context.access.allowed.contains(k.key)) << k.key;  // the row itself is right
    }
    for (const Caller& c : callers)
      for (const Label& l : labels) {
        const bool expected = k.granted && c.covered && l.covered;
        // The real bridge gives the web view the window's label.
        EXPECT_EQ(shell::is_call_allowed(context.access, k.key, l.label, l.label, c.origin), expected)
            << "key \"" << k.key << "\" caller \"" << c.origin << "\" window \"" << l.label << "\"";
        allowed += expected;
        ++total;
      }
  }
  EXPECT_EQ(allowed, 7 * 8);  // seven keys, eight callers, one label
  EXPECT_EQ(total, 17 * 24 * 5);
}

TEST(GrantMatrix, OnlyTheWindowLabelCounts) {
  // The grants name window globs only: a web view labelled "main" in another window is refused.
  const shell::AppContext context = quelto_lib::build_context();
  EXPECT_FALSE(shell::is_call_allowed(context.access, "set_badge", "other", "main", "https://quelto.test"));
  EXPECT_TRUE(shell::is_call_allowed(context.access, "set_badge", "main", "other", "https://quelto.test"));
}

// Through the whole bridge: the page gets the refusal text quoting the key as it was sent, and a
// refused call has no effect.
TEST(GrantMatrix, RefusalsEndToEnd) {
  HeadlessApp app{quelto_lib::configure_builder(), quelto_lib::build_context()};
  struct Row {
    std::string command;
    std::string window;
    std::string origin;
    nlohmann::json args;
    bool ok;
    nlohmann::json answer;
  };
  const Row rows[] = {
      {"plugin:opener|open_url",
       "main",
       "https://quelto.test",
       {{"url", "https://evil.example"}},
       false,
       "Command plugin:opener|open_url not allowed by ACL"},
      {"plugin:opener|open_url",
       "main",
       "app://localhost",
       {{"url", "https://evil.example"}},
       false,
       "Command plugin:opener|open_url not allowed by ACL"},
      {"plugin:notification|show", "main", "https://quelto.test", nlohmann::json::object(), false,
       "Command plugin:notification|show not allowed by ACL"},
      {"set_badge ", "main", "https://quelto.test", {{"count", 7}}, false, "Command set_badge  not allowed by ACL"},
      {"Set_badge", "main", "https://quelto.test", {{"count", 7}}, false, "Command Set_badge not allowed by ACL"},
      {"", "main", "https://quelto.test", nlohmann::json::object(), false, "Command  not allowed by ACL"},
      {"set_badge", "main", "https://evilquelto.test", {{"count", 7}}, false, "Command set_badge not allowed by ACL"},
      {"set_badge", "main", "https://quelto.test:8443", {{"count", 7}}, false, "Command set_badge not allowed by ACL"},
      {"set_badge", "main", "null", {{"count", 7}}, false, "Command set_badge not allowed by ACL"},
      {"set_badge", "Main", "https://quelto.test", {{"count", 7}}, false, "Command set_badge not allowed by ACL"},
      {"plugin:notification|is_permission_granted", "main", "app://localhost", nlohmann::json::object(), true, true},
      {"plugin:notification|is_permission_granted", "main", "https://a.b.c.quelto.test", nlohmann::json::object(), true,
       true},
  };
  for (const Row& r : rows) {
    const auto answer = app.backend().invoke(shell::InvokeRequest{r.command, r.window, r.window, r.origin, r.args});
    ASSERT_TRUE(answer) << r.command;
    EXPECT_EQ(answer->first, r.ok) << r.command << " from " << r.origin;
    EXPECT_EQ(nlohmann::json::parse(answer->second), r.answer) << r.command << " from " << r.origin;
  }
  // None of the refused set_badge calls reached the window, and nothing was opened.
  EXPECT_EQ(app.backend().window("main")->badge, std::nullopt);
  EXPECT_FALSE(app.backend().tray("quelto")->spec.title);
  EXPECT_TRUE(app.backend().opened_urls().empty());
  for (const std::string& call : app.backend().calls()) EXPECT_FALSE(call.starts_with("set_badge")) << call;
}

}  // namespace
