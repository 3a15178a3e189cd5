// The application context: every value the program hands to the shell when it is built.
#pragma once

#include "shell/context.hpp"

namespace quelto_lib {

// Assembles the whole context from the program's constants. Every failure inside ends the process.
shell::AppContext create_app_context(shell::AssetTable assets);
// The embedded asset table: one entry, the placeholder page "/index.html".
shell::AssetTable embedded_assets();
// The body of the context thread.
shell::AppContext build_context();

}  // namespace quelto_lib
