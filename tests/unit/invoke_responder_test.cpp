// The bridge's one-shot answer: exactly one answer reaches the sink, and a responder dropped
// unanswered sends an error, even when the sink throws.
#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/invoke.hpp"

namespace {

TEST(InvokeResponder, AnswersOnceAndSendsAnErrorWhenDroppedUnanswered) {
  std::vector<std::pair<bool, std::string>> answers;
  auto sink = [&](bool ok, std::string text) { answers.emplace_back(ok, std::move(text)); };
  {
    shell::InvokeResponder responder(sink);
    shell::InvokeResponder copy = responder;
    copy.resolve(7);
    responder.reject("late");
  }
  { shell::InvokeResponder dropped(sink); }
  EXPECT_EQ(answers, (std::vector<std::pair<bool, std::string>>{
                         {true, "7"}, {false, "\"the call was dropped without an answer\""}}));
}

TEST(InvokeResponder, DroppingItWithASinkThatThrowsDoesNotEndTheProgram) {
  int calls = 0;
  {
    shell::InvokeResponder responder([&](bool, std::string) {
      ++calls;
      throw std::runtime_error("the sink failed");
    });
  }
  EXPECT_EQ(calls, 1);
}

}  // namespace
