#include "updates/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/json_text.hpp"
#include "shell/paths.hpp"

namespace quelto_lib {

std::uint64_t unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

namespace {
// One write call per line: lines from threads logging at once never interleave.
void write_line(int fd, const std::string& line) {
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}
}  // namespace

void log_update(const shell::AppHandle& app, std::string_view raw_message) {
  // Messages quote what servers sent; the log stays UTF-8 text whatever the bytes.
  const std::string message = core::valid_utf8(raw_message);
  const std::uint64_t now = unix_seconds_now();
  write_line(STDERR_FILENO, "updates: " + message + "\n");

  // No home folder: no file line (never a log under "/").
  const auto folder = shell::app_log_dir(app.config().bundle_identifier);
  if (!folder) return;
  std::error_code ignored;
  std::filesystem::create_directories(*folder, ignored);
  const int fd = ::open((*folder / "updates.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  write_line(fd, std::to_string(now) + " " + app.package_info().package_version.to_string() + " " + message + "\n");
  ::close(fd);
}

}  // namespace quelto_lib
