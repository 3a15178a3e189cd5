// The main window's allow-list and the two decisions built on it.
#include <gtest/gtest.h>

#include "desktop/main_window.hpp"
#include "desktop/navigation.hpp"
#include "headless_app.hpp"
#include "lib.hpp"
#include "manifest/context.hpp"

namespace {

using quelto_lib::is_allowed_navigation;

struct Case {
  const char* url;
  bool allowed;
};

// Service quelto.test; identity provider suffix signin.keyward.net; code host codeforge.dev;
// chat chatterbox.im; payments paystream.com and paystream.net (the unit-test build settings).
const Case kAllowList[] = {
    // the shell's own pages
    {"app://localhost/index.html", true},
    {"app://anything/else", true},
    // http: only the local asset host
    {"http://localhost/", true},
    {"http://localhost:1430/page?q#f", true},
    {"http://LOCALHOST/", true},
    {"http://localhost.evil.example/", false},
    {"http://quelto.test/app/", false},
    {"http://127.0.0.1/", false},
    // about: exactly two texts
    {"about:blank", true},
    {"about:srcdoc", true},
    {"about:blank#top", false},
    {"about:blank?x", false},
    {"about:srcdoc#x", false},
    {"about:config", false},
    {"ABOUT:blank", true},  // the parser lower-cases the scheme
    // https: the service and names under it
    {"https://quelto.test/app/#/desk", true},
    {"https://QUELTO.test/", true},
    {"https://eu.quelto.test/x", true},
    {"https://a.b.c.quelto.test/", true},
    {"https://quelto.test:8443/", true},
    {"https://evilquelto.test/", false},
    {"https://quelto.test.evil.example/", false},
    {"https://quelto.tests/", false},
    // identity provider: a name before the suffix is required
    {"https://acme.signin.keyward.net/login", true},
    {"https://a.b.signin.keyward.net/", true},
    {"https://signin.keyward.net/", false},
    {"https://xsignin.keyward.net/", false},
    {"https://keyward.net/", false},
    // code host: exactly, nothing under it
    {"https://codeforge.dev/org/repo", true},
    {"https://gist.codeforge.dev/", false},
    {"https://evilcodeforge.dev/", false},
    // chat and payments: the domain and names under it
    {"https://chatterbox.im/", true},
    {"https://team.chatterbox.im/", true},
    {"https://notchatterbox.im/", false},
    {"https://paystream.com/checkout", true},
    {"https://js.paystream.com/v3", true},
    {"https://paystream.net/", true},
    {"https://m.paystream.net/", true},
    {"https://paystream.org/", false},
    // internationalised names compare in their ASCII form
    {"https://bücher.quelto.test/", true},
    {"https://xn--bcher-kva.quelto.test/", true},
    {"https://\u2603.quelto.test/", true},
    {"https://\u2603.example.net/", false},
    {"https://quelto\u3002test/", true},
    {"https://quelto.test\uFF0E/", false},  // a trailing dot is another name
    {"https://quelto.test.\U0001F1FA\U0001F1F8/", false},
    // Names under an allowed domain, but with characters no DNS name holds: the engine's network
    // layer can read them differently ("a;b.quelto.test" went out as a connection to "a").
    {"https://evil.example;.quelto.test/", false},
    {"https://evil.example,.quelto.test/", false},
    {"https://a*b.quelto.test/", false},
    {"https://a!b.chatterbox.im/", false},
    {"https://a_b.quelto.test/", true},
    {"https://a-b.quelto.test/", true},
    // other schemes never
    {"mailto:someone@quelto.test", false},
    {"tel:+123", false},
    {"data:text/html,hi", false},
    {"javascript:alert(1)", false},
    {"file:///etc/passwd", false},
    {"ftp://quelto.test/", false},
    {"wss://quelto.test/", false},
    {"blob:https://quelto.test/1234", false},
};

TEST(Navigation, AllowList) {
  for (const Case& c : kAllowList) {
    const auto url = url::Url::parse(c.url);
    ASSERT_TRUE(url) << c.url << ": " << url.error();
    EXPECT_EQ(is_allowed_navigation(*url), c.allowed) << c.url;
  }
}

TEST(Navigation, HostMatches) {
  using quelto_lib::host_matches;
  EXPECT_TRUE(host_matches("quelto.test", "quelto.test"));
  EXPECT_TRUE(host_matches("a.quelto.test", "quelto.test"));
  EXPECT_FALSE(host_matches("aquelto.test", "quelto.test"));
  EXPECT_FALSE(host_matches(".quelto.ap", "quelto.test"));
  EXPECT_FALSE(host_matches("", "quelto.test"));
  EXPECT_TRUE(host_matches(".quelto.test", "quelto.test"));  // "." + domain itself ends with ".quelto.test"
}

TEST(Navigation, StartUrlIsTheBuiltInOne) {
  const url::Url start = quelto_lib::start_url();
  EXPECT_EQ(start.href(), "https://quelto.test/app/#/desk");
  EXPECT_TRUE(is_allowed_navigation(start));
}

TEST(NavigationDeathTest, UnparsableStartUrlIsFatal) {
  EXPECT_DEATH(quelto_lib::parse_start_url("https://"), "^QUELTO_URL must be a full https URL: empty host\n$");
  EXPECT_DEATH(quelto_lib::parse_start_url("quelto.test/app/"),
               "^QUELTO_URL must be a full https URL: relative URL without a base\n$");
}

// The decisions through the real window handlers, on the headless backend.
class NavigationDecisions : public ::testing::Test {
 protected:
  testing_support::HeadlessApp app{quelto_lib::configure_builder(), quelto_lib::build_context()};
};

TEST_F(NavigationDecisions, RefusedNavigationGoesToTheBrowser) {
  auto& backend = app.backend();
  EXPECT_TRUE(backend.navigate("main", "https://eu.quelto.test/app/#/health"));
  EXPECT_FALSE(backend.navigate("main", "https://example.org/a?b#c"));
  EXPECT_FALSE(backend.navigate("main", "mailto:help@quelto.test"));
  EXPECT_FALSE(backend.navigate("main", "about:blank#x"));
  // An address the parser cannot read is refused and handed to nobody: the engine may read it
  // differently, so neither the window nor the system handler may get it.
  EXPECT_FALSE(backend.navigate("main", "not a url at all"));
  EXPECT_FALSE(backend.navigate("main", "https://xn--a.quelto.test/"));
  EXPECT_FALSE(backend.navigate("main", "https://a\u200Db.quelto.test/"));
  // Symbol labels are names like any other: off the list, to the browser.
  EXPECT_FALSE(backend.navigate("main", "https://\u2603.example.net/"));
  // Refused, but never handed to the system: such handlers could start programs.
  EXPECT_FALSE(backend.navigate("main", "file:///usr/share/applications/x.desktop"));
  EXPECT_FALSE(backend.navigate("main", "ssh://quelto.test/"));
  EXPECT_EQ(backend.opened_urls(),
            (std::vector<std::string>{"https://example.org/a?b#c", "mailto:help@quelto.test", "about:blank#x",
                                      "https://xn--n3h.example.net/"}));
}

TEST_F(NavigationDecisions, NewWindowsAreDeniedAndWebAddressesGoToTheBrowser) {
  auto& backend = app.backend();
  const char* urls[] = {"https://quelto.test/app/#/x", "http://example.org/", "mailto:a@b.c", "about:blank",
                        "tel:+1", "javascript:void(0)", "data:text/html,x"};
  for (const char* u : urls) EXPECT_EQ(backend.request_new_window("main", u), shell::NewWindowAnswer::deny) << u;
  EXPECT_EQ(backend.opened_urls(), (std::vector<std::string>{"https://quelto.test/app/#/x", "http://example.org/"}));
}

TEST_F(NavigationDecisions, BrowserFailureKeepsTheRefusal) {
  app.backend().fail("open_url", "no handler");
  EXPECT_FALSE(app.backend().navigate("main", "https://example.org/"));
  EXPECT_EQ(app.backend().request_new_window("main", "https://example.org/"), shell::NewWindowAnswer::deny);
}

TEST_F(NavigationDecisions, MainWindowSettings) {
  const auto window = app.backend().window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->spec.url, "https://quelto.test/app/#/desk");
  EXPECT_EQ(window->spec.title, "Quelto");
  EXPECT_EQ(window->spec.width, 1180);
  EXPECT_EQ(window->spec.height, 820);
  EXPECT_EQ(window->spec.min_width, 720);
  EXPECT_EQ(window->spec.min_height, 520);
}

}  // namespace
