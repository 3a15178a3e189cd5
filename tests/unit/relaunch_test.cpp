// The relaunch command in both systems' forms.
#include <gtest/gtest.h>

#include "shell/relaunch.hpp"

namespace {

using shell::Os;

// Inside a bundle, macOS relaunches through /usr/bin/open with -n and -g on the bundle folder and
// passes the arguments after --args, while Linux starts the bundle's named executable directly.
TEST(RelaunchCommand, BothSystemsForms) {
  using Command = std::vector<std::string>;
  const std::filesystem::path exe = "/Apps/Quelto.app/Contents/MacOS/quelto";
  const shell::BundleLaunch bundle{"/Apps/Quelto.app", "quelto-next"};
  const Command args{"--flag", "two words"};
  EXPECT_EQ(shell::relaunch_command_for(Os::macos, exe, bundle, args),
            (Command{"/usr/bin/open", "-n", "-g", "/Apps/Quelto.app", "--args", "--flag", "two words"}));
  // With no arguments, the --args marker still closes the command.
  EXPECT_EQ(shell::relaunch_command_for(Os::macos, exe, bundle, {}),
            (Command{"/usr/bin/open", "-n", "-g", "/Apps/Quelto.app", "--args"}));
  // The name from the bundle ("quelto-next") replaces the file name in the executable's own
  // folder.
  EXPECT_EQ(shell::relaunch_command_for(Os::gnu_linux, exe, bundle, args),
            (Command{"/Apps/Quelto.app/Contents/MacOS/quelto-next", "--flag", "two words"}));
  // Outside a bundle both start the executable itself.
  for (Os os : {Os::macos, Os::gnu_linux})
    EXPECT_EQ(shell::relaunch_command_for(os, "/opt/q/quelto", std::nullopt, args),
              (Command{"/opt/q/quelto", "--flag", "two words"}));
}

}  // namespace
