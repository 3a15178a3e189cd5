/*
 * Replaces a file atomically: the contents go to a uniquely named sibling made by mkostemp, are
 * flushed with fsync and then renamed over the target. The folder is synced afterwards so the
 * rename itself persists. The first failing step sets one message with the errno text, and the
 * temporary file is unlinked before that error is returned.
 */
#include "window_state/replace_file.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace window_state {

namespace {

std::string system_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may accept fewer bytes than asked, so the loop continues with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Makes the rename itself durable; a failure here loses nothing already written.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

core::Status replace_file(const std::filesystem::path& path, std::string_view contents) {
  std::string name = path.string() + ".tmp-XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return core::error(system_error("cannot create a file beside " + path.string()));
  // mkostemp filled in the six X characters in buffer, so the real name is read back from it.
  const std::string temporary(buffer.data());

  std::string failure;
  if (!write_all(fd, contents))
    failure = system_error("cannot write " + temporary);
  else if (::fsync(fd) != 0)
    failure = system_error("cannot flush " + temporary);
  // close runs even after a failed write; its error is kept only when nothing failed earlier.
  if (::close(fd) != 0 && failure.empty()) failure = system_error("cannot close " + temporary);
  if (failure.empty() && std::rename(temporary.c_str(), path.c_str()) != 0)
    failure = system_error("cannot replace " + path.string());
  if (!failure.empty()) {
    ::unlink(temporary.c_str());
    return core::error(failure);
  }
  sync_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  return {};
}

}  // namespace window_state
