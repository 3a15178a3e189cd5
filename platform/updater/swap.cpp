// Rename primitives for putting a new app bundle in place: atomic exchange and no-replace moves.
#include "updater/swap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/syscall.h>
#endif

namespace updater {
namespace {

#if defined(__linux__)
int renameat2_flags(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
  int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
#else
  int rc = static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags));
#endif
  return rc == 0 ? 0 : errno;
}
#endif

}  // namespace

int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
#if defined(__linux__)
  return renameat2_flags(a, b, RENAME_EXCHANGE);
#elif defined(__APPLE__)
  return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0 ? 0 : errno;
#else
  (void)a;
  (void)b;
  return ENOTSUP;
#endif
}

int rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#if defined(__linux__)
  int rc = renameat2_flags(from, to, RENAME_NOREPLACE);
  if (rc != EINVAL && rc != ENOSYS) return rc;
#elif defined(__APPLE__)
  int rc = ::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0 ? 0 : errno;
  if (rc != ENOTSUP) return rc;
#endif
  // File system without a no-replace rename. A folder moved over an existing entry can only replace an
  // empty folder (rename refuses non-empty folders and plain files), so a check first loses nothing.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return rename_path(from, to);
}

}  // namespace updater
