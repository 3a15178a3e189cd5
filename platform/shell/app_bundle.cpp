// The app bundle layout: the running executable's bundle and the executable its Info.plist names.
#include "shell/app_bundle.hpp"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

#include "core/unique_fd.hpp"
#include "shell/plist_nesting.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

// The file name quoted in every error message below.
constexpr std::string_view kShown = "`Contents/Info.plist`";
// Info.plist files nest a few levels; the reader recurses, so deeper files are refused before it runs.
constexpr std::size_t kMaxPlistDepth = 256;

// Lets `std::unique_ptr<void>` release a libplist tree with `plist_free`.
struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

std::string os_error(int err) {
  return std::generic_category().message(err);
}

using Fd = core::UniqueFd;

}  // namespace

// Expects `<bundle>/Contents/MacOS/<exe>`. For example, `/Applications/A.app/Contents/MacOS/A`
// gives `/Applications/A.app`, while `/Contents/MacOS/A` gives the root, which has no file name,
// so nothing is returned.
std::optional<fs::path> bundle_of_executable(const fs::path& executable) {
  const fs::path macos = executable.parent_path();
  const fs::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
  const fs::path bundle = contents.parent_path();
  if (!bundle.has_filename() || bundle == bundle.root_path()) return std::nullopt;
  return bundle;
}

core::Result<std::string> bundle_executable_name(std::string_view info_plist) {
  const std::string not_a_plist = std::string(kShown) + " is not a property list";
  // The size and nesting checks run before any parsing, so the recursive parser never sees
  // oversized or deeply nested input.
  if (info_plist.size() > kMaxInfoPlistBytes) return core::error(std::string(kShown) + " is larger than 4 MiB");
  if (!plist_nesting_within(info_plist, kMaxPlistDepth))
    return core::error(std::string(kShown) + " nests deeper than " + std::to_string(kMaxPlistDepth) + " levels");
  // Only the two forms whose nesting was checked: newer libplist reads more forms, recursively.
  plist_t parsed = nullptr;
  // The cast cannot truncate, because the size is already within the cap.
  const auto size = static_cast<std::uint32_t>(info_plist.size());
  // Input that starts with the binary magic is parsed as binary; anything else is parsed as XML,
  // which returns no root on failure.
  if (info_plist.starts_with("bplist00"))
    plist_from_bin(info_plist.data(), size, &parsed);
  else
    plist_from_xml(info_plist.data(), size, &parsed);
  const std::unique_ptr<void, PlistFree> root(parsed);
  if (!root) return core::error(not_a_plist);
  if (plist_get_node_type(parsed) != PLIST_DICT)
    return core::error(std::string(kShown) + " does not hold a dictionary at its top");
  const plist_t value = plist_dict_get_item(parsed, "CFBundleExecutable");
  if (!value) return core::error(std::string(kShown) + " names no executable under CFBundleExecutable");
  if (plist_get_node_type(value) != PLIST_STRING)
    return core::error("CFBundleExecutable in " + std::string(kShown) + " is not a string");
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(value, &length);
  // A null string pointer becomes empty and is then refused. Rejecting `.`, `..`, a slash and NUL
  // keeps the joined path a single entry inside Contents/MacOS.
  const std::string name = text ? std::string(text, length) : std::string();
  // The name is joined to Contents/MacOS: it must stay a single file name there.
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return core::error("CFBundleExecutable in " + std::string(kShown) + " is not a file name: `" + name + "`");
  return name;
}

core::Result<std::string> read_bundle_executable(int contents_fd) {
  // With O_NOFOLLOW a symlink fails with ELOOP, which is reported as not a regular file.
  // O_NONBLOCK keeps a FIFO put in its place from blocking the open, and the later fstat then
  // refuses it.
  const Fd file(::openat(contents_fd, "Info.plist", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    const int err = errno;
    if (err == ENOENT) return core::error(std::string(kShown) + " is missing");
    if (err == ELOOP) return core::error(std::string(kShown) + " is not a regular file");
    return core::error("cannot read " + std::string(kShown) + ": " + os_error(err));
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return core::error("cannot read " + std::string(kShown) + ": " + os_error(errno));
  if (!S_ISREG(st.st_mode)) return core::error(std::string(kShown) + " is not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxInfoPlistBytes)
    return core::error(std::string(kShown) + " is larger than 4 MiB");
  std::string text;
  char buffer[16384];
  // One byte past the cap tells a file that grew after the size was taken.
  while (text.size() <= kMaxInfoPlistBytes) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    // An interrupted read is retried rather than treated as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::error("cannot read " + std::string(kShown) + ": " + os_error(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return bundle_executable_name(text);
}

}  // namespace shell
