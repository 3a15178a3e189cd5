// Starting the application anew: inside an application bundle through the bundle, otherwise
// the executable itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "shell/os.hpp"

namespace shell {

// The bundle an executable runs from, and the executable its Info.plist names.
struct BundleLaunch {
  std::filesystem::path bundle;  // X.app
  std::string executable;        // CFBundleExecutable
};

// The bundle when `executable` lies in its Contents/MacOS folder, the bundle's name ends in ".app" and
// Contents/Info.plist names an executable under CFBundleExecutable.
std::optional<BundleLaunch> find_bundle_launch(const std::filesystem::path& executable);
std::optional<std::filesystem::path> enclosing_bundle(const std::filesystem::path& executable);

// The command line that relaunches, with `args` (the program's arguments after the first): in a bundle,
// on macOS "/usr/bin/open -n -g <bundle> --args <args>", on Linux the bundle's executable; outside a
// bundle `executable` itself.
std::vector<std::string> relaunch_command_for(Os os, const std::filesystem::path& executable,
                                              const std::optional<BundleLaunch>& bundle,
                                              const std::vector<std::string>& args);
// The same for this system, with the bundle found on disk.
std::vector<std::string> relaunch_command(const std::filesystem::path& executable, const std::vector<std::string>& args);

// The path this process was started from (fixed at the first call, which the shell makes while
// the app is built) and its arguments after the first.
std::filesystem::path current_executable();
std::vector<std::string> current_arguments();

// Starts `command` as a new, detached process.
core::Status spawn_detached(const std::vector<std::string>& command);

}  // namespace shell
