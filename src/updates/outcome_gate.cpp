/*
 * Lets overlapping checks share one outcome. A RunningCheck stores the first outcome given to
 * finish and wakes every coroutine queued in wait, while CheckGate holds at most one running check
 * under its own mutex. A caller that gets nullptr from join_or_begin runs the check, must call
 * finish on its slot so that waiters resume, and then calls end.
 */
#include "updates/outcome_gate.hpp"

namespace quelto_lib {

void RunningCheck::finish(CheckOutcome outcome) {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    // Only the first outcome counts; a later finish leaves the stored outcome and the waiters
    // untouched.
    if (outcome_) return;
    outcome_ = std::move(outcome);
    waiters.swap(waiters_);
  }
  // The waiters run after the lock is released, so none of them runs while mutex_ is held.
  for (auto& resume : waiters) resume();
}

asio::awaitable<CheckOutcome> RunningCheck::wait() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [shared] {
          auto executor = asio::get_associated_executor(*shared);
          asio::post(executor, std::move(*shared));
        };
        std::unique_lock lock(mutex_);
        // If the outcome is already there, the handler is posted at once instead of being queued.
        if (outcome_) {
          lock.unlock();
          resume();
          return;
        }
        waiters_.push_back(std::move(resume));
      },
      asio::use_awaitable);
  std::lock_guard lock(mutex_);
  co_return *outcome_;
}

std::shared_ptr<RunningCheck> CheckGate::join_or_begin(std::shared_ptr<RunningCheck>& mine) {
  std::lock_guard lock(mutex_);
  if (running_) return running_;
  running_ = std::make_shared<RunningCheck>();
  mine = running_;
  return nullptr;
}

void CheckGate::end(const std::shared_ptr<RunningCheck>& mine) {
  std::lock_guard lock(mutex_);
  // The slot is cleared only if it is still the caller's check.
  if (running_ == mine) running_.reset();
}

}  // namespace quelto_lib
