// The installation's temporary folders: each locked while an installation uses it, so that the next
// installation can tell the leftovers of a killed one from folders in use.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace updater {

inline constexpr std::string_view kNewFolderPrefix = ".quelto-update-new-";
inline constexpr std::string_view kBackupFolderPrefix = ".quelto-update-backup-";

// A folder made with a random name and held under an exclusive lock until it is released.
class LockedFolder {
 public:
  LockedFolder() = default;
  LockedFolder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  LockedFolder(LockedFolder&& other) noexcept;
  LockedFolder& operator=(LockedFolder&& other) noexcept;
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;
  ~LockedFolder();  // releases the lock; the folder stays

  const std::filesystem::path& path() const { return path_; }
  bool empty() const { return path_.empty(); }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Holds the working folder itself while leftovers are swept and new folders are made and locked, so a
// sweep never meets a folder between its creation and its lock. Gives up after about two seconds.
class WorkFolderLock {
 public:
  explicit WorkFolderLock(const std::filesystem::path& work);
  WorkFolderLock(const WorkFolderLock&) = delete;
  WorkFolderLock& operator=(const WorkFolderLock&) = delete;
  ~WorkFolderLock();
  bool held() const { return held_; }

 private:
  bool held_ = false;
  int fd_ = -1;
};

// Makes `work`/<prefix><6 random letters and digits> and locks it.
core::Result<LockedFolder> make_locked_folder(const std::filesystem::path& work, std::string_view prefix);

// Removes the folders of earlier installations in `work` that nothing holds: new-app folders, and backup
// folders that are empty (one that holds something may hold the only copy of an old bundle). Only real
// folders of this user with exactly our names are touched.
void remove_unlocked_leftovers(const std::filesystem::path& work);

}  // namespace updater
