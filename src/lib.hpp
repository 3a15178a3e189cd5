// The program's entry and its start-up sequence.
#pragma once

#include "shell/app.hpp"

namespace quelto_lib {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

[[noreturn]] void app_main();
[[noreturn]] void run();

// Steps 1 to 11 of start-up: the builder with the shell's components, the command handler, the
// shared state and the setup step.
shell::Builder configure_builder();
// The context, assembled on its own thread with an 8 MiB stack.
shell::AppContext assemble_context();
core::Status setup_app(shell::App& app, shell::HotKey desk);

}  // namespace quelto_lib
