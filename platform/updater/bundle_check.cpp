// Whether an unpacked update is an app bundle that the restart can start.
#include "updater/bundle_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "shell/relaunch.hpp"

namespace updater {
namespace {

constexpr std::size_t kMaxPlistBytes = 4u << 20;

std::unexpected<std::string> not_startable(const std::string& reason) {
  return core::error("the update is not an app that can start: " + reason);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens a sub-folder without following a symlink; a missing one is reported as `missing_as` missing.
core::Result<int> open_folder(int parent, const char* name, const std::string& shown, const std::string& missing_as) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  const int err = errno;
  if (err == ENOENT) return not_startable("`" + missing_as + "` is missing");
  if (err == ENOTDIR || err == ELOOP) return not_startable("`" + shown + "` is not a folder");
  return not_startable("cannot open `" + shown + "`: " + std::generic_category().message(err));
}

// The kind of `name` in `folder`: empty when it is a regular file, else what is wrong with it.
std::string regular_file_problem(int folder, const char* name, const std::string& shown, struct stat& st) {
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? "`" + shown + "` is missing"
                           : "cannot read `" + shown + "`: " + std::generic_category().message(errno);
  if (!S_ISREG(st.st_mode)) return "`" + shown + "` is not a regular file";
  return {};
}

core::Result<std::string> read_plist(int contents) {
  struct stat st;
  if (auto problem = regular_file_problem(contents, "Info.plist", "Contents/Info.plist", st); !problem.empty())
    return not_startable(problem);
  Fd file(::openat(contents, "Info.plist", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0)
    return not_startable("cannot read `Contents/Info.plist`: " + std::generic_category().message(errno));
  std::string text;
  char buffer[16384];
  while (text.size() < kMaxPlistBytes) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return not_startable("cannot read `Contents/Info.plist`: " + std::generic_category().message(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

core::Status check_startable_bundle(int folder_fd) {
  auto contents_fd = open_folder(folder_fd, "Contents", "Contents", "Contents/Info.plist");
  if (!contents_fd) return std::unexpected(contents_fd.error());
  const Fd contents(*contents_fd);
  auto plist = read_plist(contents.get());
  if (!plist) return std::unexpected(plist.error());
  const auto name = shell::bundle_executable_name(*plist);
  if (!name) return not_startable("`Contents/Info.plist` names no executable under CFBundleExecutable");
  const std::string shown = "Contents/MacOS/" + *name;
  auto macos_fd = open_folder(contents.get(), "MacOS", "Contents/MacOS", shown);
  if (!macos_fd) return std::unexpected(macos_fd.error());
  const Fd macos(*macos_fd);
  struct stat st;
  if (auto problem = regular_file_problem(macos.get(), name->c_str(), shown, st); !problem.empty())
    return not_startable(problem);
  if ((st.st_mode & 0111) == 0) return not_startable("`" + shown + "` is not executable");
  return {};
}

}  // namespace updater
