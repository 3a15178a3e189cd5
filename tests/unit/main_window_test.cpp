// The main window's reload after its page's web process ended: which address is loaded again.
#include <gtest/gtest.h>

#include "headless_app.hpp"
#include "lib.hpp"
#include "manifest/context.hpp"

namespace {

TEST(MainWindow, ReloadsTheShownAddressWhileItIsAllowedElseTheStartUrl) {
  testing_support::HeadlessApp app{quelto_lib::configure_builder(), quelto_lib::build_context()};
  const auto window = app.backend().window("main");
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->spec.reload_address);
  const std::string start = "https://quelto.test/app/#/desk";
  struct Row {
    const char* shown;
    std::string loaded;
  };
  const Row rows[] = {
      {"https://quelto.test/app/#/approvals", "https://quelto.test/app/#/approvals"},
      {"https://eu.quelto.test/app/?q=1#/health", "https://eu.quelto.test/app/?q=1#/health"},
      {"https://example.org/", start},
      {"file:///etc/hostname", start},
      {"about:blank", "about:blank"},
      {"not a url at all", start},
      {"", start},  // nothing shown yet
  };
  for (const Row& r : rows) EXPECT_EQ(window->spec.reload_address(r.shown), r.loaded) << r.shown;
  // Choosing is all it does: nothing goes to the browser.
  EXPECT_EQ(app.backend().opened_urls(), std::vector<std::string>{});
}

}  // namespace
