// Rename primitives for putting a new app bundle in place: atomic exchange and no-replace moves.
#pragma once

#include <filesystem>

namespace updater {

// Each returns 0 on success or the errno value of the failure.

// Swaps the two entries atomically (both must exist, on the same file system).
int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// rename(2).
int rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the folder `from` to `to` only when nothing exists at `to` (EEXIST otherwise).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace updater
