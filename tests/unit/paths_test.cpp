// The application's folders in both systems' forms, and what is left without a home folder.
#include "shell/paths.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using shell::Os;
using shell::UserFolders;

// Each case runs both folder functions for one system and one set of user folders, and the
// expected paths give the layout: on macOS both folders sit under the home folder's Library and
// any XDG folders are ignored, while on Linux the XDG folder wins when set and otherwise the home
// folder's .config or .local/state is used.
TEST(AppFolders, BothSystemsForms) {
  const UserFolders home_only{.home = "/home/u"};
  const UserFolders with_xdg{.home = "/home/u", .config_home = "/x/config", .state_home = "/x/state"};
  // Linux needs no home when both XDG folders are set, but macOS reads only the home folder, so
  // this same input yields nothing there.
  const UserFolders xdg_without_home{.config_home = "/x/config", .state_home = "/x/state"};
  const UserFolders nothing{};
  const std::string_view id = "app.quelto.desktop";
  struct Case {
    const char* name;
    Os os;
    UserFolders user;
    const char* config;  // nullptr: none
    const char* log;     // nullptr: an error
  } cases[] = {
      {"macOS", Os::macos, home_only, "/home/u/Library/Application Support/app.quelto.desktop",
       "/home/u/Library/Logs/app.quelto.desktop"},
      // macOS has no XDG folders: they are ignored there.
      {"macOS with XDG set", Os::macos, with_xdg, "/home/u/Library/Application Support/app.quelto.desktop",
       "/home/u/Library/Logs/app.quelto.desktop"},
      {"macOS without home", Os::macos, xdg_without_home, nullptr, nullptr},
      {"Linux", Os::gnu_linux, home_only, "/home/u/.config/app.quelto.desktop",
       "/home/u/.local/state/app.quelto.desktop"},
      {"Linux with XDG set", Os::gnu_linux, with_xdg, "/x/config/app.quelto.desktop", "/x/state/app.quelto.desktop"},
      {"Linux with XDG and no home", Os::gnu_linux, xdg_without_home, "/x/config/app.quelto.desktop",
       "/x/state/app.quelto.desktop"},
      {"Linux without home", Os::gnu_linux, nothing, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The system is passed in, so both systems' forms are checked on whichever host runs the test.
    const auto config = shell::app_config_dir_for(c.os, c.user, id);
    const auto log = shell::app_log_dir_for(c.os, c.user, id);
    if (c.config) {
      EXPECT_EQ(config, std::filesystem::path(c.config));
    } else {
      EXPECT_FALSE(config);
    }
    if (c.log) {
      // ASSERT stops the case before *log is read on an error, and prints that error.
      ASSERT_TRUE(log) << log.error();
      EXPECT_EQ(*log, c.log);
    } else {
      ASSERT_FALSE(log);
      EXPECT_EQ(log.error(), "no home folder");
    }
  }
}

// The real environment: no $HOME and a user id without a passwd entry leave no home folder, not "/".
TEST(AppFolders, NoHomeFolderAtAll) {
  // Switching to another user id needs root; any other user skips the test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to a user id without a passwd entry";
  // A child process takes the environment and identity changes, so the test process and the tests
  // after it keep their own.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    // The group is changed first because a process that has left root can no longer change its
    // group; exit code 2 marks a failed switch, apart from 1 for a home folder that was still
    // found.
    if (::setgid(54321) != 0 || ::setuid(54321) != 0) ::_exit(2);
    const bool no_home = !shell::home_dir().has_value();
    const bool no_log = !shell::app_log_dir("app.quelto.desktop").has_value();
    ::_exit(no_home && no_log ? 0 : 1);
  }
  int status = 0;
  // WIFEXITED is false when the child ended by a signal, such as a crash inside home_dir.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
