// The page's four commands: set_badge, update_status, check_for_update, restart_to_update.
#pragma once

#include <cstdint>
#include <string>

#include "shell/app.hpp"

namespace quelto_lib {

// Handles a call the grant table allowed; false when the name is none of the four.
bool dispatch_command(const shell::AppHandle& app, shell::Invoke& invoke);

// Reads `count` as a signed 64-bit integer, or gives the reason it cannot.
core::Result<std::int64_t> read_count_argument(const shell::InvokeRequest& request);

}  // namespace quelto_lib
