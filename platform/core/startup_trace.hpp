// Start-up trace points: where the time between exec and the first navigation goes. Off unless a
// build turns them on in its entry point; then each point writes one line on standard error:
// "startup-trace <CLOCK_MONOTONIC in ns> <name>".
#pragma once

namespace core {

// Turns the trace on for the rest of the process; called first thing by builds made to be traced.
void enable_startup_trace() noexcept;

// Reports reaching `name`; nothing unless the trace is on. Safe from any thread.
void startup_trace(const char* name) noexcept;

}  // namespace core
