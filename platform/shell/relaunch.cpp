#include "shell/relaunch.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "shell/app_bundle.hpp"

extern char** environ;

namespace shell {

namespace fs = std::filesystem;

namespace {
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
}  // namespace

std::optional<BundleLaunch> find_bundle_launch(const fs::path& executable) {
  auto bundle = bundle_of_executable(executable);
  // `open` starts only what it knows as an application.
  if (!bundle || bundle->extension() != ".app") return std::nullopt;
  const int contents = ::open((*bundle / "Contents").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (contents < 0) return std::nullopt;
  auto name = read_bundle_executable(contents);
  ::close(contents);
  if (!name) return std::nullopt;
  return BundleLaunch{std::move(*bundle), std::move(*name)};
}

std::optional<fs::path> enclosing_bundle(const fs::path& executable) {
  const auto launch = find_bundle_launch(executable);
  if (!launch) return std::nullopt;
  return launch->bundle;
}

std::vector<std::string> relaunch_command_for(Os os, const fs::path& executable,
                                              const std::optional<BundleLaunch>& bundle,
                                              const std::vector<std::string>& args) {
  std::vector<std::string> command;
  if (bundle && os == Os::macos) {
    // A new instance of the bundle, not brought to the front.
    command = {"/usr/bin/open", "-n", "-g", bundle->bundle.string(), "--args"};
  } else if (bundle) {
    // After an update the bundle may name a different executable than the one running.
    command = {(bundle->bundle / "Contents" / "MacOS" / bundle->executable).string()};
  } else {
    command = {executable.string()};
  }
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

std::vector<std::string> relaunch_command(const fs::path& executable, const std::vector<std::string>& args) {
  return relaunch_command_for(kThisOs, executable, find_bundle_launch(executable), args);
}

namespace {
fs::path read_executable_link() {
  std::error_code ec;
  std::string text = fs::read_symlink("/proc/self/exe", ec).string();
  constexpr std::string_view deleted = " (deleted)";
  if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
  return text;
}
}  // namespace

fs::path current_executable() {
  // Read once, at start-up: an installed update moves the running bundle's folder away (the
  // kernel then reports the old files' new place), but the path we were started from is where
  // the new version now lies.
  static const fs::path executable = read_executable_link();
  return executable;
}

std::vector<std::string> current_arguments() {
  const std::string raw = read_file("/proc/self/cmdline");
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

core::Status spawn_detached(const std::vector<std::string>& command) {
  if (command.empty()) return core::error("empty command");
  std::vector<char*> argv;
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own, so the new instance outlives this one and its terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return core::error(std::string("failed to start ") + command[0] + ": " + std::strerror(rc));
  return {};
}

}  // namespace shell
