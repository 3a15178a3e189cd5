// The app bundle layout, X.app/Contents/MacOS/<exe> with Contents/Info.plist: which folder is the
// bundle of a running executable, and which executable the bundle's Info.plist names.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace shell {

// Real Info.plist files are a few kilobytes; anything this large is refused unread.
inline constexpr std::size_t kMaxInfoPlistBytes = std::size_t{4} << 20;

// The bundle folder when the executable's folder is exactly <bundle>/Contents/MacOS (both names
// compared whole); nothing otherwise, and never a root or an empty path.
std::optional<std::filesystem::path> bundle_of_executable(const std::filesystem::path& executable);

// The top-level CFBundleExecutable of an Info.plist, XML or binary; the refusal names what is wrong
// (not a property list, no such key, not a string, not a file name). Texts refer to `Contents/Info.plist`.
core::Result<std::string> bundle_executable_name(std::string_view info_plist);

// Reads Info.plist in the Contents folder open as `contents_fd` (never through a symlink) and
// returns the executable it names, as above; also refuses a file that is missing, not regular or too large.
core::Result<std::string> read_bundle_executable(int contents_fd);

}  // namespace shell
