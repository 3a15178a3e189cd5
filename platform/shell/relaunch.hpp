// Starting the application anew: inside an application bundle through the bundle, otherwise
// the executable itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace shell {

// The bundle folder ("X.app") when `executable` lies in its Contents/MacOS folder and
// Contents/Info.plist names an executable under CFBundleExecutable.
std::optional<std::filesystem::path> enclosing_bundle(const std::filesystem::path& executable);

// The executable that CFBundleExecutable names in an Info.plist text.
std::optional<std::string> bundle_executable_name(std::string_view info_plist);

// The command line that relaunches: on macOS "/usr/bin/open -n -g <bundle> --args <args>";
// elsewhere the bundle's executable (or, outside a bundle, `executable`) with `args`.
// `args` are the program's arguments after the first.
std::vector<std::string> relaunch_command(const std::filesystem::path& executable, const std::vector<std::string>& args);

// The path this process was started from (fixed at the first call, which the shell makes while
// the app is built) and its arguments after the first.
std::filesystem::path current_executable();
std::vector<std::string> current_arguments();

// Starts `command` as a new, detached process.
core::Status spawn_detached(const std::vector<std::string>& command);

}  // namespace shell
