// Two processes install an update into the same bundle at the same moment, each its own archive: the
// bundle ends whole as one of them (or as it was), nothing is left behind, and each result is true.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>

#include "install_fixture.hpp"
#include "updater/install.hpp"

namespace {

using namespace install_test;

class InstallTwoProcesses : public InstallFixture {
 protected:
  // A bundle of `version` with enough files that the two unpackings overlap.
  std::vector<std::uint8_t> release(const std::string& version, const fs::path& staged) {
    write_file(staged / "Contents/MacOS/quelto", "#!/bin/sh\necho " + version + "\n", 0755);
    write_file(staged / "Contents/Info.plist", info_plist("quelto", version));
    for (int i = 0; i < 400; ++i)
      write_file(staged / "Contents/Resources" / ("r" + std::to_string(i)), version + std::string(2000, 'x'));
    return tar_gz(staged.parent_path(), staged.filename().string());
  }

  // Forks a process that waits for the pipe `start` to close, installs `archive` and writes "ok" or the failure to
  // the returned pipe.
  static std::pair<pid_t, int> spawn_install(const std::vector<std::uint8_t>& archive, const fs::path& bundle,
                                             const fs::path& home, const int start[2]) {
    int result[2];
    EXPECT_EQ(::pipe(result), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(result[0]);
      ::close(start[1]);
      char byte;
      while (::read(start[0], &byte, 1) > 0) {
      }
      auto done = updater::install_update_bundle(archive, bundle, {.home = home});
      const std::string text = done ? "ok" : done.error();
      (void)!::write(result[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(result[1]);
    return {pid, result[0]};
  }

  static std::string collect(std::pair<pid_t, int> child) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(child.second, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(child.second);
    int status = 0;
    ::waitpid(child.first, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "installing process ended abnormally";
    return text;
  }
};

TEST_F(InstallTwoProcesses, BundleEndsWholeAsOneOfThem) {
  const fs::path a = root / "src-a/Quelto.app", b = root / "src-b/Quelto.app";
  const auto archive_a = release("1.2.0", a), archive_b = release("1.3.0", b);
  const auto tree_a = snapshot(a), tree_b = snapshot(b);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    make_old_bundle();
    const auto tree_old = snapshot(bundle);
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    const auto first = spawn_install(archive_a, bundle, home, start);
    const auto second = spawn_install(archive_b, bundle, home, start);
    ::close(start[0]);
    ::close(start[1]);  // both begin now
    const std::array<std::string, 2> results = {collect(first), collect(second)};

    const auto now = snapshot(bundle);
    const bool is_a = now == tree_a, is_b = now == tree_b, is_old = now == tree_old;
    EXPECT_TRUE(is_a || is_b) << "the bundle is neither release (old: " << is_old << ")";
    // A process that reports success did put its release in place; the last one to do so is what remains.
    if (results[0] != "ok") {
      EXPECT_FALSE(is_a) << results[0];
    }
    if (results[1] != "ok") {
      EXPECT_FALSE(is_b) << results[1];
    }
    EXPECT_TRUE(results[0] == "ok" || results[1] == "ok") << results[0] << " / " << results[1];
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(apps / "Quelto (previous version).app"));
  }
}

}  // namespace
