// Chooses where the new bundle is unpacked: a folder on the app's file system, so it can be renamed into place.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <optional>

#include "core/result.hpp"

namespace updater {

struct FolderOnDevice {
  std::filesystem::path folder;
  std::optional<dev_t> device;  // none when it could not be read
};

// The system temp folder when it shares the app's device, else the app's parent folder when it does.
core::Result<std::filesystem::path> choose_work_folder(dev_t app_device, const FolderOnDevice& temp,
                                                       const FolderOnDevice& parent);

// The device holding `path` itself (a symlink is not followed).
core::Result<dev_t> device_of(const std::filesystem::path& path);

}  // namespace updater
