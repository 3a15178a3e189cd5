// The update log: one line on standard error and one appended line in updates.log per message.
#pragma once

#include <cstdint>
#include <string_view>

#include "shell/app.hpp"

namespace quelto_lib {

// Whole seconds since 1970 by the wall clock; 0 for a time before 1970.
std::uint64_t unix_seconds_now();

// Never reports a failure; a line that cannot be written to the file is lost.
void log_update(const shell::AppHandle& app, std::string_view message);

}  // namespace quelto_lib
