// Whether an unpacked update is an app bundle that the restart can start.
#pragma once

#include "core/result.hpp"

namespace updater {

// The folder open as `folder_fd` must hold Contents/Info.plist naming an executable under CFBundleExecutable,
// and that executable in Contents/MacOS as a regular file with an execute bit. No symlink is followed.
core::Status check_startable_bundle(int folder_fd);

}  // namespace updater
