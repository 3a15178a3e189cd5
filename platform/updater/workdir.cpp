// Chooses where the new bundle is unpacked: a folder on the app's file system, so it can be renamed into place.
#include "updater/workdir.hpp"

#include <sys/stat.h>
#include <cerrno>
#include <system_error>

namespace updater {

core::Result<std::filesystem::path> choose_work_folder(dev_t app_device, const FolderOnDevice& temp,
                                                       const FolderOnDevice& parent) {
  if (temp.device && *temp.device == app_device) return temp.folder;
  if (parent.device && *parent.device == app_device) return parent.folder;
  return core::error("temp directory is not on the same mount point as the app");
}

core::Result<dev_t> device_of(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return core::error(std::generic_category().message(errno));
  return st.st_dev;
}

}  // namespace updater
