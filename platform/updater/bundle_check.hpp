// Whether an unpacked update is an app bundle that the restart can start.
#pragma once

#include "core/result.hpp"

namespace updater {

// The folder open as `folder_fd` must hold Contents/Info.plist naming an executable under CFBundleExecutable,
// and that executable in Contents/MacOS: a regular file, executable by its owner, not empty, and in a format the
// system starts (ELF, Mach-O thin or fat, or a `#!` script). No symlink is followed.
core::Status check_startable_bundle(int folder_fd);

}  // namespace updater
