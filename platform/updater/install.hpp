// Installs a verified update archive in place of the running app bundle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "updater/elevate.hpp"

namespace updater {

// The running bundle: X.app for an executable in X.app/Contents/MacOS (the folder's last two names exactly
// Contents and MacOS); anything else is no bundle and fails.
core::Result<std::filesystem::path> bundle_path_for_executable(const std::filesystem::path& executable);

struct InstallOptions {
  // Runs a shell command as an administrator; success only when it exited with 0. Empty: default_run_elevated().
  std::function<core::Status(const std::string& shell_command)> run_elevated;
  // The user's home folder: a place for the old bundle when it cannot be restored.
  std::filesystem::path home;
};

// Unpacks `archive` (gzip-compressed tar holding one top folder) and swaps it in at `bundle_path`.
// The bundle path holds a complete bundle throughout, except between the two renames of the fallback
// used on file systems without an atomic exchange.
core::Status install_update_bundle(std::span<const std::uint8_t> archive, const std::filesystem::path& bundle_path,
                                   const InstallOptions& options);

// "X.app" -> "X (previous version).app"; "X" -> "X (previous version)".
std::string previous_version_name(std::string_view bundle_name);

}  // namespace updater
