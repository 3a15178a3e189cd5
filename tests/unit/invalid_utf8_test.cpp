// Bytes that are not UTF-8, from a page or a server, reach answers and logs as U+FFFD: the
// process never ends over them.
#include <gtest/gtest.h>

#include "core/json_text.hpp"
#include "headless_app.hpp"
#include "lib.hpp"
#include "manifest/context.hpp"

namespace {

using testing_support::HeadlessApp;

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(ValidUtf8, ReplacesEachBadSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xC3", kReplacement},
      {"a\xFF"
       "b",
       "a" + kReplacement + "b"},
      {"\xE2\x82", kReplacement},                                    // a truncated sequence
      {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},  // a surrogate, not a character
      {std::string("\0\x01", 2), std::string("\0\x01", 2)},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(core::valid_utf8(in), out) << in;
    EXPECT_EQ(nlohmann::json::parse(core::json_text(nlohmann::json(in))), out) << in;
  }
}

// A command name is the page's own text: the refusal quotes it, and must still be valid JSON.
TEST(InvalidUtf8, CommandNamesThatAreNotUtf8AreRefusedWithValidJson) {
  HeadlessApp app(quelto_lib::configure_builder(), quelto_lib::build_context());
  const std::pair<std::string, std::string> cases[] = {
      {"\xC3", "Command " + kReplacement + " not allowed by ACL"},
      {"\xFF", "Command " + kReplacement + " not allowed by ACL"},
      {"plugin:\xFF|x", "Command plugin:" + kReplacement + "|x not allowed by ACL"},
      {"set_badge\xC3", "Command set_badge" + kReplacement + " not allowed by ACL"},
  };
  for (const auto& [command, refusal] : cases) {
    const auto answer = app.backend().invoke(
        shell::InvokeRequest{command, "main", "main", "https://quelto.test/app/#/desk", nlohmann::json::object()});
    ASSERT_TRUE(answer) << "no answer for " << command;
    EXPECT_FALSE(answer->first);
    EXPECT_EQ(nlohmann::json::parse(answer->second), refusal);
  }
  // Still serving calls.
  const auto status = app.backend().invoke(
      shell::InvokeRequest{"update_status", "main", "main", "https://quelto.test", nlohmann::json::object()});
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->first);
}

}  // namespace
