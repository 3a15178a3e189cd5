// Fatal stops: print the fixed message on standard error and abort at once, without clean-up.
#pragma once

#include <string_view>

namespace core {

// Writes `message` and a line feed to standard error, then aborts the process.
[[noreturn]] void fatal(std::string_view message);

// Same, with ": " and the error's description appended.
[[noreturn]] void fatal(std::string_view message, std::string_view description);

}  // namespace core
