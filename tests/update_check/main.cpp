// Test entry: runs every test in a process of its own, started from a fresh app bundle.
//
// An installation swaps the bundle folder, and the running executable's path moves with the old
// bundle into the updater's work folder, which is then removed. From then on the process no
// longer sits in the bundle it was started from, so one process can see one installation only.
// Started outside a bundle, this program is a launcher: it lists the selected tests and runs
// each from a new Quelto.app/Contents/MacOS/ copy of itself with the bundle's folders in
// QUELTO_UC_ROOT.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fixture.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kRootVariable = "QUELTO_UC_ROOT";

bool has_flag(int argc, char** argv, std::string_view prefix) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with(prefix)) return true;
  return false;
}

int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// "Suite." lines followed by "  Test" lines (either may carry a "  # ..." remark).
std::vector<std::string> parse_test_list(const std::string& text) {
  std::vector<std::string> names;
  std::string suite;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    const bool indented = line.starts_with("  ");
    std::string word = line.substr(indented ? 2 : 0);
    word = word.substr(0, word.find(' '));
    if (!indented)
      suite = word;
    else
      names.push_back(suite + word);
  }
  return names;
}

std::vector<std::string> list_tests(int argc, char** argv) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args{self, "--gtest_list_tests"};
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--gtest_filter=")) args.emplace_back(argv[i]);
  auto listed = uc::run_program(args);
  if (!listed || listed->status != 0) {
    std::cerr << "launcher: cannot list the tests\n";
    std::exit(1);
  }
  return parse_test_list(listed->output);
}

// A bundle as the program ships it: Quelto.app/Contents/MacOS/<exe> and Contents/Info.plist.
fs::path make_bundle(const fs::path& root) {
  const fs::path macos = root / "Quelto.app" / "Contents" / "MacOS";
  fs::create_directories(macos);
  const fs::path exe = macos / "update_check_tests";
  fs::copy_file("/proc/self/exe", exe);
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  uc::write_file(root / "Quelto.app" / "Contents" / "Info.plist", uc::info_plist("update_check_tests", "0.1.4"));
  return exe;
}

int run_one(const std::string& test, int argc, char** argv, int serial) {
  const fs::path root =
      fs::temp_directory_path() / ("quelto-uc-" + std::to_string(::getpid()) + "-" + std::to_string(serial));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path exe = make_bundle(root);
  std::vector<std::string> args{exe.string()};
  for (int i = 1; i < argc; ++i)
    if (!std::string_view(argv[i]).starts_with("--gtest_filter=")) args.emplace_back(argv[i]);
  args.push_back("--gtest_filter=" + test);
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  ::setenv(kRootVariable, root.c_str(), 1);
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, raw.data(), environ);
  ::unsetenv(kRootVariable);
  int status = 1;
  if (err != 0)
    std::cerr << "launcher: cannot start " << exe << ": " << std::strerror(err) << "\n";
  else
    status = wait_status(pid);
  if (status == 0 || std::getenv("QUELTO_UC_KEEP") == nullptr) fs::remove_all(root);
  return status;
}

int launch(int argc, char** argv) {
  const auto tests = list_tests(argc, argv);
  std::vector<std::string> failed;
  int serial = 0;
  for (const auto& test : tests)
    if (run_one(test, argc, argv, ++serial) != 0) failed.push_back(test);
  std::cout << "launcher: " << tests.size() << " test process(es), " << failed.size() << " failed\n";
  for (const auto& name : failed) std::cout << "launcher: FAILED " << name << "\n";
  return failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* root = std::getenv(kRootVariable);
  if (root == nullptr && !has_flag(argc, argv, "--gtest_list_tests") && !has_flag(argc, argv, "--help"))
    return launch(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (root != nullptr) ::testing::AddGlobalTestEnvironment(new uc::ProcessEnvironment(root));
  return RUN_ALL_TESTS();
}
