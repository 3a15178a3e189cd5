// Replaceable file-system steps of the installation, so tests can simulate refused renames and crashes.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "updater/install.hpp"
#include "updater/swap.hpp"

namespace updater::detail {

struct InstallSeams {
  // Each returns 0 or an errno value.
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange = exchange_paths;
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename = rename_path;
  // Runs before each step that changes the file system (`where` is the path it changes).
  std::function<void(std::string_view step, const std::filesystem::path& where)> before_step;
};

core::Status install_update_bundle(std::span<const std::uint8_t> archive, const std::filesystem::path& bundle_path,
                                   const InstallOptions& options, const InstallSeams& seams);

}  // namespace updater::detail
