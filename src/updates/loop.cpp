#include "updates/loop.hpp"

#include <chrono>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "core/boundary.hpp"
#include "updates/check.hpp"
#include "updates/log.hpp"
#include "updates/state.hpp"

namespace quelto_lib {

namespace {

asio::awaitable<void> update_loop(shell::WeakAppHandle weak, UpdateLoopTiming timing, LoopCheck check) {
  // The steady clock is CLOCK_MONOTONIC, which stands still while the computer sleeps.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    // The loop lives on the app's own runtime: between checks it holds the app only weakly.
    std::optional<shell::AppHandle> app = weak.upgrade();
    if (!app) co_return;
    CheckOutcome outcome;
    std::optional<std::string> thrown;
    try {
      outcome = co_await check(std::move(*app));
    } catch (...) {
      thrown = core::describe(std::current_exception());
    }
    if (thrown) {
      // Counted as a failed check: the loop must not stop for good over one.
      outcome = CheckOutcome::failed("the update check ended by an exception: " + *thrown);
      if (const auto held = weak.upgrade()) log_update(*held, "FAILED: " + *outcome.error);
    }
    if (outcome.version_text() != nullptr) co_return;
    timer.expires_after(outcome.error ? timing.after_error : timing.after_nothing);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> check_command(shell::WeakAppHandle weak, shell::InvokeResponder responder) {
  if (auto app = weak.upgrade()) (void)co_await check_for_updates(std::move(*app));
  if (const auto app = weak.upgrade()) responder.resolve(status_json(*app));
}

}  // namespace

void start_update_task(shell::AppHandle app, UpdateLoopTiming timing, LoopCheck check) {
  auto& runtime = app.runtime();
  runtime.spawn(update_loop(app.downgrade(), timing, std::move(check)), "update loop");
}

void start_check_command(shell::AppHandle app, shell::InvokeResponder responder) {
  auto& runtime = app.runtime();
  runtime.spawn(check_command(app.downgrade(), std::move(responder)), "update check command");
}

}  // namespace quelto_lib
