/*
 * Starts and stops a pool of threads that all run one io_context, under a mutex so that repeated
 * calls do nothing. A work guard keeps idle workers waiting, and a thread-local pointer records
 * which runtime a thread serves.
 */
#include "runtime/runtime.hpp"

#include <algorithm>

namespace runtime {

namespace {
thread_local const Runtime* current_runtime = nullptr;
}

void Runtime::start() {
  std::lock_guard lock(mutex_);
  if (!workers_.empty()) return;
  // After a stop the io_context stays stopped and run() would return at once, so restart clears
  // that state first.
  io_.restart();
  work_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_.get_executor());
  for (unsigned i = 0; i < worker_count_; ++i)
    workers_.emplace_back([this] {
      current_runtime = this;
      // A handler that throws ends run(), not the worker: it is logged and the worker goes on.
      while (true) {
        try {
          io_.run();
          return;
        } catch (...) {
          core::report_exception("runtime worker", std::current_exception());
        }
      }
    });
}

void Runtime::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    if (workers_.empty()) return;
    work_.reset();
    io_.stop();
    workers.swap(workers_);
  }
  // The join happens outside the lock: a task calling start would otherwise wait on the mutex
  // forever, and its worker would never finish.
  for (auto& t : workers) t.join();
}

bool Runtime::is_worker_thread() const { return current_runtime == this; }

}  // namespace runtime
