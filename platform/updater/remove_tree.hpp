// Removes a folder with everything in it, read-only folders included.
#pragma once

#include <filesystem>

namespace updater {

// Never follows a symlink; what cannot be removed stays.
void remove_tree(const std::filesystem::path& folder);

}  // namespace updater
