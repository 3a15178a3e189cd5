#include "updates/loop.hpp"

#include <asio/awaitable.hpp>

namespace quelto_lib {

namespace {
asio::awaitable<void> update_loop(shell::AppHandle app) {
  // Checks arrive with the update service; until then the loop has nothing to do.
  (void)app;
  co_return;
}
}  // namespace

void start_update_task(shell::AppHandle app) { app.runtime().spawn(update_loop(std::move(app))); }

}  // namespace quelto_lib
