// The background update loop, and the body of the page's check command, on the asynchronous runtime.
#pragma once

#include <chrono>
#include <functional>

#include "shell/app.hpp"
#include "updates/check.hpp"

namespace quelto_lib {

struct UpdateLoopTiming {
  std::chrono::seconds after_nothing{21600};  // 6 hours after a check that found no update
  std::chrono::seconds after_error{1800};     // 30 minutes after a failed check
};

// One check as the loop runs it; tests give one that fails in ways a real check seldom does.
using LoopCheck = std::function<asio::awaitable<CheckOutcome>(shell::AppHandle)>;

// Starts the update loop detached on the shell's runtime and returns at once. The loop checks at
// once, then after each wait, and ends once a check gives a version. A check that throws is
// logged as failed and the loop goes on.
void start_update_task(shell::AppHandle app, UpdateLoopTiming timing = {}, LoopCheck check = check_for_updates);

// Runs one check on the runtime, then answers the call with the status object; never rejects.
void start_check_command(shell::AppHandle app, shell::InvokeResponder responder);

}  // namespace quelto_lib
