// The bridge's reading of a call's JSON body: nesting limit, strings that only look nested, errors.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "shell/call_body.hpp"

namespace {

core::Result<nlohmann::json> parse(const std::string& text) {
  return shell::parse_call_json({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(CallBody, NestingLimitAndErrors) {
  constexpr std::size_t limit = shell::kMaxJsonDepth;
  struct Case {
    std::string text;
    const char* error;  // nullptr: parses
  } cases[] = {
      {R"({"count":5})", nullptr},
      {nested(limit), nullptr},
      {nested(limit + 1), "JSON body nested too deeply"},
      {"{\"a\":" + nested(limit - 1) + "}", nullptr},
      {"{\"a\":" + nested(limit) + "}", "JSON body nested too deeply"},
      // Brackets inside strings, also after escaped quotes, are text.
      {"[\"" + std::string(1000, '[') + "\"]", nullptr},
      {"[\"\\\"" + std::string(1000, '{') + "\"]", nullptr},
      {"[\"\\\\\"," + nested(limit) + "]", "JSON body nested too deeply"},
      // Closing brackets don't buy depth back before the start.
      {"]]]]" + nested(limit + 1), "JSON body nested too deeply"},
      {"", "invalid JSON body"},
      {"{\"count\":", "invalid JSON body"},
      {"[1,2]x", "invalid JSON body"},
      {"\"\xff\"", "invalid JSON body"},
      // A NUL ends the JSON reader's input: what follows must not be ignored.
      {std::string("0\0x", 3), "invalid JSON body"},
      {std::string("{\"count\":5}\0", 12), "invalid JSON body"},
      {std::string("\"a\0b\"", 5), "invalid JSON body"},
  };
  for (const auto& c : cases) {
    const auto result = parse(c.text);
    if (c.error == nullptr)
      EXPECT_TRUE(result.has_value()) << c.text.substr(0, 80) << ": " << result.error();
    else
      EXPECT_EQ(result ? std::string("parsed") : result.error(), c.error) << c.text.substr(0, 80);
  }
}

TEST(CallBody, DeepBodyRefusedWithoutParsing) {
  const std::string text = nested(500000);
  const auto started = std::chrono::steady_clock::now();
  const auto result = parse(text);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "JSON body nested too deeply");
  EXPECT_LT(took, std::chrono::milliseconds(5));  // stops at the first bracket over the limit
}

}  // namespace
