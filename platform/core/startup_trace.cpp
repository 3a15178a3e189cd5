/*
 * Writes timestamped trace lines to standard error once tracing is switched on for the process;
 * until then each trace point only reads one atomic flag.
 */
#include "core/startup_trace.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace core {

namespace {
std::atomic<bool> enabled{false};
}

void enable_startup_trace() noexcept { enabled.store(true, std::memory_order_relaxed); }

void startup_trace(const char* name) noexcept {
  if (!enabled.load(std::memory_order_relaxed)) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[160];
  // The stamp is monotonic nanoseconds: 3 s and 5 ns print as 3000000005. A longer line is cut to
  // 159 bytes before it is written.
  const int n = std::snprintf(line, sizeof line, "startup-trace %lld %s\n",
                              static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, name);
  // One write per line, so lines from several threads never interleave.
  if (n > 0) (void)!::write(STDERR_FILENO, line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
}

}  // namespace core
