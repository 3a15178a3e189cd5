// Keeps overlapping update checks apart: while one check runs, a check that starts waits for it
// and takes its outcome, so two installations never run at once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace quelto_lib {

// A check's result: a version text, nothing, or an error text.
struct CheckOutcome {
  std::variant<std::monostate, std::string /*version*/> value;
  std::optional<std::string> error;

  static CheckOutcome nothing() { return {}; }
  static CheckOutcome version(std::string v) { return {std::move(v), std::nullopt}; }
  static CheckOutcome failed(std::string e) { return {std::monostate{}, std::move(e)}; }
  const std::string* version_text() const { return std::get_if<std::string>(&value); }
};

// The outcome of one running check, awaited by the checks that started while it ran.
class RunningCheck {
 public:
  void finish(CheckOutcome outcome);
  asio::awaitable<CheckOutcome> wait();

 private:
  std::mutex mutex_;
  std::optional<CheckOutcome> outcome_;
  std::vector<std::function<void()>> waiters_;
};

class CheckGate {
 public:
  // The running check to wait for, or nothing when the caller is to run the check itself (it
  // then owns the returned slot through `begin`).
  std::shared_ptr<RunningCheck> join_or_begin(std::shared_ptr<RunningCheck>& mine);
  // Ends the caller's check: later checks run on their own again.
  void end(const std::shared_ptr<RunningCheck>& mine);

 private:
  std::mutex mutex_;
  std::shared_ptr<RunningCheck> running_;
};

}  // namespace quelto_lib
