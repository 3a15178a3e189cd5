// Whether an unpacked update is an app bundle that the restart can start.
#include "updater/bundle_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "core/unique_fd.hpp"
#include "shell/app_bundle.hpp"

namespace updater {
namespace {

std::unexpected<std::string> not_startable(const std::string& reason) {
  return core::error("the update is not an app that can start: " + reason);
}

using Fd = core::UniqueFd;

// Opens a sub-folder without following a symlink; a missing one is reported as `missing_as` missing.
core::Result<int> open_folder(int parent, const char* name, const std::string& shown, const std::string& missing_as) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  const int err = errno;
  if (err == ENOENT) return not_startable("`" + missing_as + "` is missing");
  if (err == ENOTDIR || err == ELOOP) return not_startable("`" + shown + "` is not a folder");
  return not_startable("cannot open `" + shown + "`: " + std::generic_category().message(err));
}

// The first bytes of the formats the system starts: ELF, Mach-O (32 and 64 bits, either byte order),
// universal Mach-O (likewise), and a script naming its interpreter.
bool starts_like_a_program(const std::uint8_t* head, std::size_t size) {
  static constexpr std::array<std::array<std::uint8_t, 4>, 9> kMagics = {{
      {0x7f, 'E', 'L', 'F'},
      {0xfe, 0xed, 0xfa, 0xce}, {0xce, 0xfa, 0xed, 0xfe},  // Mach-O
      {0xfe, 0xed, 0xfa, 0xcf}, {0xcf, 0xfa, 0xed, 0xfe},  // Mach-O 64-bit
      {0xca, 0xfe, 0xba, 0xbe}, {0xbe, 0xba, 0xfe, 0xca},  // universal
      {0xca, 0xfe, 0xba, 0xbf}, {0xbf, 0xba, 0xfe, 0xca},  // universal, 64-bit offsets
  }};
  if (size >= 2 && head[0] == '#' && head[1] == '!') return true;
  if (size < 4) return false;
  for (const auto& magic : kMagics)
    if (std::memcmp(head, magic.data(), magic.size()) == 0) return true;
  return false;
}

// What keeps `name` in `macos` from starting, or nothing.
core::Status check_program(int macos, const std::string& name, const std::string& shown) {
  const Fd file(::openat(macos, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    const int err = errno;
    if (err == ENOENT) return not_startable("`" + shown + "` is missing");
    if (err == ELOOP) return not_startable("`" + shown + "` is not a regular file");
    return not_startable("cannot read `" + shown + "`: " + std::generic_category().message(err));
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0)
    return not_startable("cannot read `" + shown + "`: " + std::generic_category().message(errno));
  if (!S_ISREG(st.st_mode)) return not_startable("`" + shown + "` is not a regular file");
  // The restart runs as the user who owns the unpacked files.
  if ((st.st_mode & S_IXUSR) == 0) return not_startable("`" + shown + "` is not executable by its owner");
  if (st.st_size == 0) return not_startable("`" + shown + "` is empty");
  std::uint8_t head[4];
  std::size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::read(file.get(), head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return not_startable("cannot read `" + shown + "`: " + std::generic_category().message(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (!starts_like_a_program(head, got))
    return not_startable("`" + shown + "` is not a program the system can start (ELF, Mach-O or a `#!` script)");
  return {};
}

}  // namespace

core::Status check_startable_bundle(int folder_fd) {
  auto contents_fd = open_folder(folder_fd, "Contents", "Contents", "Contents/Info.plist");
  if (!contents_fd) return std::unexpected(contents_fd.error());
  const Fd contents(*contents_fd);
  const auto name = shell::read_bundle_executable(contents.get());
  if (!name) return not_startable(name.error());
  const std::string shown = "Contents/MacOS/" + *name;
  auto macos_fd = open_folder(contents.get(), "MacOS", "Contents/MacOS", shown);
  if (!macos_fd) return std::unexpected(macos_fd.error());
  const Fd macos(*macos_fd);
  return check_program(macos.get(), *name, shown);
}

}  // namespace updater
