// Process entry.
#include "lib.hpp"

#ifdef QUELTO_STARTUP_TRACE
#include "core/startup_trace.hpp"
#endif

// Turns on start-up tracing when QUELTO_STARTUP_TRACE is defined, then runs app_main.
int main() {
#ifdef QUELTO_STARTUP_TRACE
  core::enable_startup_trace();
  core::startup_trace("main");
#endif
  quelto_lib::app_main();
}
