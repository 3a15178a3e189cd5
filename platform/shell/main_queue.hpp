// Tasks carried to the main thread, in the order they were posted. When the event loop has
// ended, pending and later tasks are dropped without running, which wakes any waiter.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace shell {

class MainQueue {
 public:
  using Wake = std::function<void()>;  // asks the backend to call `drain` on the main thread

  explicit MainQueue(Wake wake) : wake_(std::move(wake)) {}

  // Returns false when the queue is closed; the task is then destroyed unrun.
  bool post(std::function<void()> task);
  void drain();  // main thread
  void close();  // main thread, once the loop has ended

 private:
  Wake wake_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool closed_ = false;
  bool wake_pending_ = false;
};

}  // namespace shell
