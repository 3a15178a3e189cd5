// Starts a helper program without a shell and waits for it.
#include "updater/run_program.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <system_error>

extern char** environ;

namespace updater {

std::optional<std::filesystem::path> find_in_path(std::string_view name) {
  const char* env = std::getenv("PATH");
  // Without PATH the lookup falls back to "/usr/bin:/bin".
  std::string_view rest = env ? env : "/usr/bin:/bin";
  while (true) {
    // Each ':'-separated entry is tried in order. For "/usr/bin::./x:/bin" the empty and relative
    // entries are skipped, and the first executable match wins.
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

core::Result<int> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow from `argv`, and the array ends with the null entry posix_spawn requires.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno.
  int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ);
  if (rc != 0) return core::error("failed to start " + program.string() + ": " + std::generic_category().message(rc));
  int status = 0;
  // A wait cut short by a signal (EINTR) is repeated so the child's status is not lost.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return core::error("failed to wait for " + program.string() + ": " + std::generic_category().message(errno));
  }
  // Only a normal exit yields a status code.
  if (!WIFEXITED(status)) return core::error(program.string() + " was stopped by a signal");
  return WEXITSTATUS(status);
}

}  // namespace updater
