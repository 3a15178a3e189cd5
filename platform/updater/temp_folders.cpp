// The installation's temporary folders: each locked while an installation uses it, so that the next
// installation can tell the leftovers of a killed one from folders in use.
#include "updater/temp_folders.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "updater/remove_tree.hpp"

namespace updater {

namespace fs = std::filesystem;

namespace {

int open_folder(const fs::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// "<prefix>" followed by the six letters and digits mkdtemp puts in.
bool is_our_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

LockedFolder::LockedFolder(LockedFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {
  other.path_.clear();
}

LockedFolder& LockedFolder::operator=(LockedFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    other.path_.clear();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockedFolder::~LockedFolder() {
  if (fd_ >= 0) ::close(fd_);
}

WorkFolderLock::WorkFolderLock(const fs::path& work) : fd_(open_folder(work)) {
  // Best effort, and never a wait without end: anyone may lock a shared folder such as /tmp. Without the
  // lock a sweep could at worst remove a folder another installation has just made, which then fails cleanly.
  for (int attempt = 0; fd_ >= 0 && attempt < 100; ++attempt) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

WorkFolderLock::~WorkFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

core::Result<LockedFolder> make_locked_folder(const fs::path& work, std::string_view prefix) {
  std::string text = (work / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(text.data()))
    return core::error("cannot create a temporary folder in `" + work.string() +
                       "`: " + std::generic_category().message(errno));
  const int fd = open_folder(text);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    ::rmdir(text.c_str());
    return core::error("cannot lock the temporary folder `" + text + "`: " + std::generic_category().message(err));
  }
  return LockedFolder(fs::path(text), fd);
}

void remove_unlocked_leftovers(const fs::path& work) {
  std::error_code ec;
  for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool fresh = is_our_name(name, kNewFolderPrefix);
    if (!fresh && !is_our_name(name, kBackupFolderPrefix)) continue;
    const int fd = open_folder(it->path());
    if (fd < 0) continue;  // a symlink or no folder: not ours
    struct stat st;
    const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
    if (ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (fresh)
        remove_tree(it->path());
      else
        (void)::rmdir(it->path().c_str());  // only when empty
    }
    ::close(fd);
  }
}

}  // namespace updater
