// The background update loop on the asynchronous runtime.
#pragma once

#include "shell/app.hpp"

namespace quelto_lib {

// Starts the update loop detached on the shell's runtime and returns at once.
void start_update_task(shell::AppHandle app);

}  // namespace quelto_lib
