#include "updates/loop.hpp"

#include <chrono>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "updates/check.hpp"
#include "updates/state.hpp"

namespace quelto_lib {

namespace {

asio::awaitable<void> update_loop(shell::WeakAppHandle weak, UpdateLoopTiming timing) {
  // The steady clock is CLOCK_MONOTONIC, which stands still while the computer sleeps.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    // The loop lives on the app's own runtime: between checks it holds the app only weakly.
    std::optional<shell::AppHandle> app = weak.upgrade();
    if (!app) co_return;
    const CheckOutcome outcome = co_await check_for_updates(std::move(*app));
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

void start_update_task(shell::AppHandle app, UpdateLoopTiming timing) {
  auto& runtime = app.runtime();
  runtime.spawn(update_loop(app.downgrade(), timing));
}

void start_check_command(shell::AppHandle app, shell::InvokeResponder responder) {
  auto& runtime = app.runtime();
  runtime.spawn(check_command(app.downgrade(), std::move(responder)));
}

}  // namespace quelto_lib
