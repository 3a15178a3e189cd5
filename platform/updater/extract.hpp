// Unpacks a gzip-compressed tar archive from memory into a folder, refusing anything that would leave it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "core/result.hpp"

namespace updater {

// Unpacks `archive` into the folder open as `folder_fd` (`folder` is only for messages), dropping the first
// path component of every entry. Only regular files, folders, symlinks and hard links inside the folder
// are accepted; anything absolute, with "..", through a symlink or of another kind refuses the archive.
// `before_entry` runs before each entry is written.
core::Status extract_archive(std::span<const std::uint8_t> archive, int folder_fd, const std::filesystem::path& folder,
                             const std::function<void()>& before_entry = {});

}  // namespace updater
