// The asynchronous runtime goes on after a task or a plain handler throws: the exception ends that
// task alone, never a worker thread or the process.
#include <gtest/gtest.h>

#include <future>

#include <asio/post.hpp>

#include "runtime/runtime.hpp"

namespace {

asio::awaitable<void> throwing_task() {
  throw std::runtime_error("task broke");
  co_return;
}

TEST(Runtime, GoesOnAfterATaskOrAHandlerThrows) {
  runtime::Runtime runtime(1);  // one worker: a worker lost would stop everything after it
  runtime.spawn(throwing_task(), "test task");
  runtime.start();
  asio::post(runtime.io(), [] { throw std::runtime_error("handler broke"); });
  std::promise<void> ran;
  asio::post(runtime.io(), [&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
