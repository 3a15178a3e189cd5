// Test entry: every test process gets folders of its own, so the app's files never touch the
// user's and parallel processes never meet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("quelto-unit-" + std::to_string(::getpid()));
  fs::create_directories(root / "config");
  fs::create_directories(root / "state");
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  const int result = RUN_ALL_TESTS();
  std::error_code ec;
  fs::remove_all(root, ec);
  return result;
}
