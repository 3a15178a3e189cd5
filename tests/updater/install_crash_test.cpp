// Crash safety: an installation killed at any moment leaves a complete bundle (old or new) at its path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "install_fixture.hpp"
#include "updater/install.hpp"
#include "updater/install_seams.hpp"

namespace {

using namespace install_test;
using updater::detail::InstallSeams;

// Large enough that a torn write would show.
const std::string kNewExe = "#!/bin/sh\n" + std::string(256 * 1024, 'N') + "end\n";

class InstallCrash : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    const fs::path src = root / "src", app = src / "Quelto.app";
    write_file(app / "Contents/MacOS/quelto", kNewExe, 0755);
    write_file(app / "Contents/Info.plist", kNewPlist);
    for (int i = 0; i < 20; ++i)
      write_file(app / "Contents/Resources" / ("r" + std::to_string(i)), std::string(4096, 'r'));
    archive = tar_gz(src, "Quelto.app");
    fs::remove_all(src);
  }

  // "old", "new", or what is wrong with the folder at `path`.
  static std::string bundle_state(const fs::path& path) {
    auto exe = read_file(path / "Contents/MacOS/quelto");
    auto plist = read_file(path / "Contents/Info.plist");
    if (exe == kOldExe && plist == kOldPlist) return "old";
    if (exe == kNewExe && plist == kNewPlist) return "new";
    return "incomplete: exe " + (exe ? std::to_string(exe->size()) + " bytes" : "missing") + ", Info.plist " +
           plist.value_or("missing");
  }

  // The backup of the bundle, if the installation had moved it there.
  fs::path backed_up_bundle() const {
    for (const auto& e : fs::directory_iterator(tmp))
      if (e.path().filename().string().starts_with(".quelto-update-backup-") && fs::exists(e.path() / "current_app"))
        return e.path() / "current_app";
    return {};
  }

  void reset() {
    make_old_bundle();
    for (const auto& e : fs::directory_iterator(tmp)) fs::remove_all(e.path());
  }

  // Runs the installation in a child killed by SIGKILL just before its `kill_at`th file-system step (never,
  // when the installation has fewer steps). Returns the name of that step, or "" when it ran to the end.
  std::string install_killed_at(int kill_at, bool exchange_supported) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipe_fds[0]);
      int count = 0;
      InstallSeams seams;
      if (!exchange_supported) seams.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
      seams.before_step = [&](std::string_view what, const fs::path&) {
        if (count++ == kill_at) {
          (void)!::write(pipe_fds[1], what.data(), what.size());
          ::raise(SIGKILL);
        }
      };
      auto done = updater::detail::install_update_bundle(archive, bundle, {.home = home}, seams);
      ::_exit(done ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string step;
    char buffer[128];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) step.append(buffer, n);
    ::close(pipe_fds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    if (step.empty()) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "installation failed";
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    return step;
  }

  std::vector<std::uint8_t> archive;
};

TEST_F(InstallCrash, BundleIsCompleteAfterAKillAtEveryStep) {
  int runs = 0;
  bool reached_end = false;
  for (int kill_at = 0; !reached_end; ++kill_at, ++runs) {
    reset();
    const std::string step = install_killed_at(kill_at, true);
    SCOPED_TRACE("killed before step " + std::to_string(kill_at) + " (" + step + ")");
    reached_end = step.empty();
    const std::string state = bundle_state(bundle);
    EXPECT_TRUE(state == "old" || state == "new") << state;
    // Up to the exchange the old bundle stays; from the exchange on, the new one is in place.
    const bool exchanged = state == "new";
    if (step == "exchange" || step.starts_with("create") || step.starts_with("unpack") || step.starts_with("chmod")) {
      EXPECT_FALSE(exchanged);
    }
    if (step == "touch" || step.starts_with("remove") || reached_end) {
      EXPECT_TRUE(exchanged);
    }
  }
  EXPECT_GT(runs, 25);
  std::cout << runs << " installations killed one step further each\n";
}

// A killed installation leaves its folders behind; the next one removes them, except those an installation
// still holds (locked), a backup that may hold the old bundle, and anything that is not a folder of ours.
TEST_F(InstallCrash, NextInstallationRemovesUnlockedLeftovers) {
  reset();
  ASSERT_EQ(install_killed_at(4, true), "unpack-entry");
  ASSERT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 2);
  const fs::path held = tmp / ".quelto-update-new-Held01";
  fs::create_directory(held);
  const int held_fd = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held_fd, 0);
  ASSERT_EQ(::flock(held_fd, LOCK_EX | LOCK_NB), 0);
  write_file(tmp / ".quelto-update-backup-Kept01/current_app/Contents/Info.plist", kOldPlist);
  write_file(tmp / ".quelto-update-new-File01", "a file");
  fs::create_directory(tmp / ".quelto-update-new-longer-name");
  fs::create_directory_symlink(outside, tmp / ".quelto-update-new-Link01");
  const auto outside_before = snapshot(outside);

  // Someone else holds the working folder: the installation goes on, and sweeps nothing.
  const int tmp_fd = ::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(tmp_fd, LOCK_EX | LOCK_NB), 0);
  auto done = updater::install_update_bundle(archive, bundle, {.home = home});
  ::close(tmp_fd);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 7);

  make_old_bundle();
  done = updater::install_update_bundle(archive, bundle, {.home = home});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(bundle_state(bundle), "new");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{".quelto-update-new-Held01", ".quelto-update-backup-Kept01",
                                         ".quelto-update-new-File01", ".quelto-update-new-longer-name",
                                         ".quelto-update-new-Link01"}));
  EXPECT_EQ(snapshot(outside), outside_before);
  ::close(held_fd);
}

// Without an exchange the bundle path is empty only between the two renames; the old bundle is whole then.
TEST_F(InstallCrash, FallbackLeavesTheOldBundleWholeBetweenItsRenames) {
  bool reached_end = false, killed_between = false;
  for (int kill_at = 0; !reached_end; ++kill_at) {
    reset();
    const std::string step = install_killed_at(kill_at, false);
    SCOPED_TRACE("killed before step " + std::to_string(kill_at) + " (" + step + ")");
    reached_end = step.empty();
    if (step == "move-new-app-in") {
      killed_between = true;
      EXPECT_FALSE(fs::exists(bundle));
      EXPECT_EQ(bundle_state(backed_up_bundle()), "old");
    } else {
      const std::string state = bundle_state(bundle);
      EXPECT_TRUE(state == "old" || state == "new") << state;
    }
  }
  EXPECT_TRUE(killed_between);
}

// Kills at random moments of the real installation, timed against how long a whole one takes.
TEST_F(InstallCrash, BundleIsCompleteAfterAKillAtRandomMoments) {
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(updater::install_update_bundle(archive, bundle, {.home = home}));
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> delay(0, whole.count() * 3 / 2 + 100);
  int old_seen = 0, new_seen = 0;
  for (int run = 0; run < 60; ++run) {
    reset();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      auto done = updater::install_update_bundle(archive, bundle, {.home = home});
      ::_exit(done ? 0 : 1);
    }
    ::setpgid(pid, pid);
    const long wait_us = delay(random);
    std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
    // The whole group: a `touch` the installation started must not outlive it and recreate the bundle path
    // as a file after the next reset.
    ::kill(-pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string state = bundle_state(bundle);
    EXPECT_TRUE(state == "old" || state == "new") << "killed after " << wait_us << " us: " << state;
    (state == "old" ? old_seen : new_seen)++;
  }
  std::cout << "bundle afterwards: old " << old_seen << " times, new " << new_seen << " times\n";
}

}  // namespace
