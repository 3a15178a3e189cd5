/*
 * Starts a POSIX thread with the requested stack size and name, handing the body over on the heap
 * and returning the thread id that join_thread waits on.
 */
#include "shell/thread.hpp"

#include <pthread.h>

#include <cstring>

namespace shell::detail {

namespace {
void* thread_main(void* raw) {
  // The new thread owns the boxed body and frees it when the body returns.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}
}  // namespace

core::Result<unsigned long> start_thread(std::string name, std::size_t stack_size, std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return core::error(std::strerror(rc));
  if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
    pthread_attr_destroy(&attr);
    return core::error(std::strerror(rc));
  }
  auto boxed = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread{};
  const int rc = pthread_create(&thread, &attr, thread_main, boxed.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return core::error(std::strerror(rc));
  // Ownership passes to the thread only once creation succeeded; on failure the box is freed here.
  boxed.release();
  // The kernel keeps at most 15 characters of a thread name.
  if (name.size() > 15) name.resize(15);
  pthread_setname_np(thread, name.c_str());
  return static_cast<unsigned long>(thread);
}

void join_thread(unsigned long thread) { pthread_join(static_cast<pthread_t>(thread), nullptr); }

}  // namespace shell::detail
