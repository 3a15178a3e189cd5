// Archives and bundles as a publisher on a Mac ships them (made by macos_archives.py): AppleDouble
// metadata, binary and commented Info.plist files, framework symlinks, code signatures, and executables
// that cannot start. Each installs with the expected tree, or is refused with the running bundle untouched.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "install_fixture.hpp"
#include "shell/relaunch.hpp"
#include "updater/install.hpp"

namespace {

using namespace install_test;

TEST_F(InstallFixture, ArchivesMadeOnAMac) {
  const fs::path out = root / "macos";
  const std::string script = shell_word(MACOS_ARCHIVES_SCRIPT);
  ASSERT_EQ(run_shell("python3 " + script + " --out " + shell_word(out.string())), 0);
  const auto listing = nlohmann::json::parse(read_file(out / "cases.json").value_or("[]"));
  ASSERT_GE(listing.size(), 9u);
  for (const auto& c : listing) {
    const std::string name = c["name"];
    SCOPED_TRACE(name);
    make_old_bundle();
    const auto before = snapshot(bundle);
    auto done = updater::install_update_bundle(read_bytes(c["archive"].get<std::string>()), bundle, {.home = home});
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    if (c["refusal"].is_string()) {
      ASSERT_FALSE(done);
      EXPECT_NE(done.error().find(c["refusal"].get<std::string>()), std::string::npos) << done.error();
      EXPECT_EQ(snapshot(bundle), before);
      continue;
    }
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(run_shell("python3 " + script + " --check " + shell_word(name) + " " + shell_word(bundle.string())), 0);
    // The restart starts what the installed Info.plist names.
    const auto launch = shell::find_bundle_launch(bundle / "Contents/MacOS/quelto");
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->executable, c["executable"].get<std::string>());
  }
}

}  // namespace
