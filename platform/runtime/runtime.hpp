// The asynchronous runtime: an asio io_context run by a small pool of worker threads. Tasks are
// C++20 coroutines; waits use steady timers, so nothing blocks a worker while it waits.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "core/boundary.hpp"

namespace runtime {

class Runtime {
 public:
  explicit Runtime(unsigned worker_count = 2) : worker_count_(worker_count) {}
  ~Runtime() { stop(); }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts the workers unless they run already. Thread-safe.
  void start();
  // Stops the workers and joins them; pending tasks are dropped. Not from a worker.
  void stop();
  bool is_worker_thread() const;

  asio::io_context& io() { return io_; }
  asio::io_context::executor_type executor() { return io_.get_executor(); }

  // A completion handler for co_spawn that logs an exception that ended the task.
  static auto log_exception(std::string_view name) {
    return [name = std::string(name)](const std::exception_ptr& error, auto&&...) {
      if (error) core::report_exception(name, error);
    };
  }

  // Runs the coroutine detached on the runtime, starting the runtime first when needed. An
  // exception that ends it is logged under `name`, never dropped.
  template <class Awaitable>
  void spawn(Awaitable&& task, std::string_view name = "background task") {
    start();
    asio::co_spawn(io_, std::forward<Awaitable>(task), log_exception(name));
  }

 private:
  unsigned worker_count_;
  asio::io_context io_;
  std::mutex mutex_;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
};

}  // namespace runtime
