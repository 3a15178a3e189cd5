// Threads with a chosen stack size and name, joined for their one result.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace shell {

template <class T>
class JoinHandle;

namespace detail {
// Starts `body` on a new thread; the error text names what the system refused.
core::Result<unsigned long> start_thread(std::string name, std::size_t stack_size, std::function<void()> body);
void join_thread(unsigned long thread);
}  // namespace detail

template <class T>
class JoinHandle {
 public:
  JoinHandle(unsigned long thread, std::shared_ptr<std::optional<T>> slot) : thread_(thread), slot_(std::move(slot)) {}
  // Waits for the thread and takes its result.
  T join() {
    detail::join_thread(thread_);
    return std::move(**slot_);
  }

 private:
  unsigned long thread_;
  std::shared_ptr<std::optional<T>> slot_;
};

template <class T>
core::Result<JoinHandle<T>> spawn_thread_with_stack(std::string name, std::size_t stack_size, std::function<T()> body) {
  auto slot = std::make_shared<std::optional<T>>();
  auto started = detail::start_thread(std::move(name), stack_size, [slot, body = std::move(body)] { slot->emplace(body()); });
  if (!started) return std::unexpected(started.error());
  return JoinHandle<T>(*started, std::move(slot));
}

}  // namespace shell
