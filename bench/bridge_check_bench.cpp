// Cost of the bridge's grant check (`shell::is_call_allowed`) on the program's real context, per
// call, with the heap allocations each call makes: the check runs on every page call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>

#include "manifest/context.hpp"
#include "shell/bridge.hpp"

// ---- Every operator new of this process is counted.

namespace {
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_allocated_bytes{0};

void* counted(std::size_t size, std::size_t alignment) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_allocated_bytes.fetch_add(size, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = alignment <= alignof(std::max_align_t)
                ? std::malloc(size)
                : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (p == nullptr) std::abort();  // a benchmark has nothing better to do without memory
  return p;
}
}  // namespace

void* operator new(std::size_t size) {
  return counted(size, 0);
}
void* operator new[](std::size_t size) {
  return counted(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a) {
  return counted(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return counted(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted(size, 0);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

namespace {

const shell::AccessControl& access() {
  static const shell::AppContext context = quelto_lib::build_context();
  return context.access;
}

void check(benchmark::State& state, std::string_view command, std::string_view window, std::string_view origin,
           bool expected) {
  const shell::AccessControl& acl = access();
  if (shell::is_call_allowed(acl, command, window, window, origin) != expected) {
    state.SkipWithError("unexpected outcome");
    return;
  }
  const std::uint64_t allocations = g_allocations.load();
  const std::uint64_t bytes = g_allocated_bytes.load();
  for (auto _ : state) benchmark::DoNotOptimize(shell::is_call_allowed(acl, command, window, window, origin));
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - allocations), benchmark::Counter::kAvgIterations);
  state.counters["bytes"] =
      benchmark::Counter(static_cast<double>(g_allocated_bytes.load() - bytes), benchmark::Counter::kAvgIterations);
}

}  // namespace

// A covered call, one refused by its key and one refused by its origin; then the forms the real
// backend sends (the engine's Origin header is the bare origin), the other grants and refusals.
BENCHMARK_CAPTURE(check, covered, "set_badge", "main", "https://quelto.app/app/", true);
BENCHMARK_CAPTURE(check, refused_key, "plugin:opener|open_url", "main", "https://quelto.app/app/", false);
BENCHMARK_CAPTURE(check, refused_origin, "set_badge", "main", "https://evil.example", false);
BENCHMARK_CAPTURE(check, covered_origin_header, "set_badge", "main", "https://quelto.app", true);
BENCHMARK_CAPTURE(check, covered_local, "set_badge", "main", "app://localhost", true);
BENCHMARK_CAPTURE(check, covered_subdomain, "update_status", "main", "https://desk.quelto.app", true);
BENCHMARK_CAPTURE(check, covered_long_url, "set_badge", "main",
                  "https://quelto.app/app/desk/threads/8f2c1e7a-55d1-4b0e-9a3f-2c1d9e8b7a6f?tab=2#/desk", true);
BENCHMARK_CAPTURE(check, refused_label, "set_badge", "settings", "https://quelto.app", false);
BENCHMARK_CAPTURE(check, refused_port, "set_badge", "main", "https://quelto.app:8443", false);

BENCHMARK_MAIN();
