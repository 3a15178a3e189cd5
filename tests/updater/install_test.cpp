// Installation of an update archive in place of the running bundle: unpacking, swapping, fallbacks, recovery.
#include "updater/install.hpp"

#include <gtest/gtest.h>
#if defined(__linux__)
#include <sys/mount.h>
#endif
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "install_fixture.hpp"
#include "updater/elevate.hpp"
#include "updater/install_seams.hpp"
#include "updater/workdir.hpp"

namespace {

using namespace install_test;
using updater::detail::InstallSeams;

// Masks with 07777 so the result keeps the setuid, setgid and sticky bits next to the permission
// bits, and uses lstat so a symlink reports its own mode. For example, a helper written with 04755
// would read back as 04755, which is why a 0755 result shows the setuid bit was cleared.
mode_t mode_of(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// ---- pure strings ----

TEST(InstallStrings, SwapScriptIsTheFourLineJxaProgram) {
  // The length is pinned next to the text, so a change in whitespace or a line break also shows up
  // as a plain size mismatch.
  EXPECT_EQ(updater::kSwapScript.size(), 119u);
  EXPECT_EQ(updater::kSwapScript,
            "function run(argv) {\n  ObjC.import(\"stdio\");\n"
            "  return $.renamex_np(argv[0], argv[1], 2) === 0 ? \"swapped\" : \"failed\";\n}");
}

// Expects the macOS command to run the swap script through osascript and branch on what it prints.
// On "swapped" it deletes the new path, on "failed" it falls back to moving the old bundle aside,
// moving the new one in, putting the old one back with exit 1 if that fails, and finally deleting
// the backup. Any other output ends in exit 1. Each path is wrapped in single quotes with every '
// written as '\'', so Bob's becomes 'Bob'\''s' and the double quotes stay as they are.
TEST(InstallStrings, ElevatedCommandQuotesEveryPath) {
  // Wrapping the whole script in plain single quotes is enough here, because the script holds
  // double quotes but no single quote.
  const std::string script = "'" + std::string(updater::kSwapScript) + "'";
  EXPECT_EQ(updater::elevated_shell_command("/t/new", "/Apps/Bob's \"X\".app", "/t/b/current_app"),
            "case \"$(/usr/bin/osascript -l JavaScript -e " + script +
                " '/t/new' '/Apps/Bob'\\''s \"X\".app' 2>/dev/null)\" in swapped) rm -rf '/t/new';; failed) mv -f "
                "'/Apps/Bob'\\''s \"X\".app' '/t/b/current_app' && { mv -f '/t/new' '/Apps/Bob'\\''s \"X\".app' || { "
                "mv -f '/t/b/current_app' '/Apps/Bob'\\''s \"X\".app'; exit 1; }; } && rm -rf '/t/b/current_app';; *) "
                "exit 1;; esac");
  // The Linux form has no exchange step and only does the rename fallback: old bundle to the
  // backup, new bundle into place, old bundle back with exit 1 on failure, then removal of the
  // backup. The -T flag keeps mv from moving a folder into an existing one.
  EXPECT_EQ(updater::linux_elevated_shell_command("/t/new", "/o/it's.app", "/t/b/current_app"),
            "mv -fT '/o/it'\\''s.app' '/t/b/current_app' && { mv -fT '/t/new' '/o/it'\\''s.app' || { mv -fT "
            "'/t/b/current_app' '/o/it'\\''s.app'; exit 1; }; } && rm -rf '/t/b/current_app'");
}

TEST(InstallStrings, AppleScriptQuoting) {
  // Backslashes are doubled and double quotes become \", inside surrounding double quotes. For
  // example, a\b"c turns into "a\\b\"c".
  EXPECT_EQ(updater::applescript_quote(R"(a\b"c)"), R"("a\\b\"c")");
  EXPECT_EQ(updater::applescript_quote(R"(\")"), R"("\\\"")");
  // applescript_for puts the already shell-quoted command into a do shell script ... with
  // administrator privileges statement, applying AppleScript quoting once more.
  EXPECT_EQ(updater::applescript_for("rm -rf 'x'"), R"(do shell script "rm -rf 'x'" with administrator privileges)");
  // A shell-quoted single quote carries a backslash that AppleScript must see doubled.
  EXPECT_EQ(updater::applescript_for(updater::shell_quote("it's")),
            R"(do shell script "'it'\\''s'" with administrator privileges)");
}

TEST(InstallStrings, PreviousVersionName) {
  // The marker goes before the last extension only, or at the end when there is none. That is why
  // "My.Tool.app" keeps "My.Tool" whole.
  EXPECT_EQ(updater::previous_version_name("Quelto.app"), "Quelto (previous version).app");
  EXPECT_EQ(updater::previous_version_name("quelto"), "quelto (previous version)");
  EXPECT_EQ(updater::previous_version_name("My.Tool.app"), "My.Tool (previous version).app");
}

TEST(InstallStrings, BundlePathForExecutable) {
  // Each case maps an executable path to the expected bundle path, or to a refusal. An accepted
  // path loses three components: "/Applications/Quelto.app/Contents/MacOS/quelto" drops quelto,
  // MacOS and Contents to give "/Applications/Quelto.app". A result that would be "/" or empty, as
  // for "/Contents/MacOS/quelto" or the relative "Contents/MacOS/quelto", is refused.
  struct Case {
    const char* executable;
    const char* bundle;  // nullptr: refused
  } cases[] = {
      {"/Applications/Quelto.app/Contents/MacOS/quelto", "/Applications/Quelto.app"},
      {"/home/me/Tools/Contents/MacOS/quelto", "/home/me/Tools"},
      // Only a folder named exactly MacOS inside one named exactly Contents: anything that merely looks
      // alike would have the installation swap out and delete a folder that is not the app.
      {"/opt/Quelto.app/Contents/MacOS/bin/quelto", nullptr},
      {"/opt/Quelto.app/Contents/MacOS/build/debug/quelto", nullptr},
      {"/home/me/Contents/MacOS-backup/quelto", nullptr},
      {"/srv/tools/Contents/MacOSX/bin/quelto", nullptr},
      {"/srv/tools/Contents/MacOSX/quelto", nullptr},
      {"/srv/tools/MyContents/MacOS/quelto", nullptr},
      {"/srv/tools/contents/macos/quelto", nullptr},
      // Outside a bundle there is nothing to replace: never the executable's own folder.
      {"/opt/quelto/quelto", nullptr},
      {"/home/me/quelto/build/default/src/quelto", nullptr},
      {"/usr/bin/quelto", nullptr},
      {"/opt/Contents/MacOS", nullptr},  // the folder is looked at, not the executable's own name
      {"/Contents/MacOS/quelto", nullptr},
      {"Contents/MacOS/quelto", nullptr},
      {"quelto", nullptr},
      {"/quelto", nullptr},
  };
  // ASSERT stops at the first wrong case, and the streamed executable path names which case it
  // was. Every refusal carries the same fixed message, whatever rule caused it.
  for (const auto& c : cases) {
    auto got = updater::bundle_path_for_executable(c.executable);
    if (c.bundle) {
      ASSERT_TRUE(got) << c.executable;
      EXPECT_EQ(*got, c.bundle);
    } else {
      ASSERT_FALSE(got) << c.executable;
      EXPECT_EQ(got.error(), "Failed to determine updater package extract path.");
    }
  }
}

TEST(InstallWorkFolder, ChoosesAFolderOnTheAppsDevice) {
  using updater::choose_work_folder;
  // The arguments are the bundle's device, then {temp folder, its device}, then {the bundle's
  // parent folder, its device}. The temp folder wins when its device matches. Otherwise the parent
  // folder is chosen, and an unknown temp device (nullopt) counts as no match. A rename cannot
  // cross file systems, which is why the device has to match.
  EXPECT_EQ(choose_work_folder(7, {"/tmp", 7}, {"/Apps", 7}).value(), "/tmp");
  EXPECT_EQ(choose_work_folder(7, {"/tmp", 3}, {"/Apps", 7}).value(), "/Apps");
  EXPECT_EQ(choose_work_folder(7, {"/tmp", std::nullopt}, {"/Apps", 7}).value(), "/Apps");
  // The bundle is a mount point of its own.
  EXPECT_EQ(choose_work_folder(7, {"/tmp", 3}, {"/Apps", 3}).error(),
            "temp directory is not on the same mount point as the app");
}

// Points PATH at a folder that does not exist so that pkexec cannot be found. PATH is restored
// before the ASSERT, because the ASSERT returns early on failure. Outside Linux the body is empty.
TEST(InstallElevation, DefaultFailsWithoutPkexec) {
#if defined(__linux__)
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", "/nonexistent-folder", 1);
  auto done = updater::default_run_elevated()("true");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Failed to move the new app into place");
#endif
}

// ---- installation ----

class Install : public InstallFixture {
 protected:
  // New.app: a different top name than the running bundle, with every kind the archive may hold.
  std::vector<std::uint8_t> new_archive() {
    // Packs New.app with GNU tar's --sparse so the hole in Contents/sparse is stored as a hole.
    // Locked gets write permission again before remove_all, because a non-root user cannot delete
    // entries inside a 0555 folder.
    const fs::path src = root / "src", app = src / "New.app";
    write_new_app(app);
    auto bytes = tar_gz(src, "New.app", "--sparse");
    ::chmod((app / "Contents/Locked").c_str(), 0755);
    fs::remove_all(src);
    return bytes;
  }

  // Builds a bundle with each kind of entry the installer is expected to keep: a script
  // executable, an Info.plist, a setuid helper, a 0640 library, a relative folder symlink, a hard
  // link, a read-only folder holding a 0444 file, and a sparse file. Locked is made 0555 only
  // after its file is written, since writing into it afterwards would fail.
  static void write_new_app(const fs::path& app) {
    write_file(app / "Contents/MacOS/quelto", "#!/bin/sh\necho new executable\n", 0755);
    write_file(app / "Contents/Info.plist", kNewPlist, 0644);
    write_file(app / "Contents/MacOS/helper", "helper\n", 04755);
    write_file(app / "Contents/Frameworks/A/lib", "lib\n", 0640);
    fs::create_directory_symlink("A", app / "Contents/Frameworks/Current");
    fs::create_hard_link(app / "Contents/MacOS/quelto", app / "Contents/MacOS/quelto-link");
    fs::create_directories(app / "Contents/Locked/inner");
    write_file(app / "Contents/Locked/inner/file", "locked\n", 0444);
    ::chmod((app / "Contents/Locked").c_str(), 0555);
    // Sparse: a hole, then data at 1 MiB.
    {
      // The inner scope closes the stream so the file is complete before tar reads it. Seeking to
      // 1 << 20 and then writing "tail" gives a size of 1048580 with zero bytes before the tail.
      std::ofstream f(app / "Contents/sparse", std::ios::binary);
      f.seekp(1 << 20);
      f << "tail";
    }
  }

  // Compares contents only; modes and extra files are checked by the tests that need them.
  void expect_old_bundle() {
    EXPECT_EQ(read_file(bundle / "Contents/MacOS/quelto"), kOldExe);
    EXPECT_EQ(read_file(bundle / "Contents/Info.plist"), kOldPlist);
  }

  void expect_new_bundle() {
    EXPECT_EQ(read_file(bundle / "Contents/MacOS/quelto"), "#!/bin/sh\necho new executable\n");
    EXPECT_EQ(read_file(bundle / "Contents/Info.plist"), kNewPlist);
  }

  // Filled by the before_step hook, one entry per step in the form "<step name> <path>", for
  // example "create-backup-folder /…/apps". Tests that install more than once clear it between
  // runs.
  std::vector<std::string> steps;
  InstallSeams recording_seams() {
    InstallSeams seams;
    seams.before_step = [this](std::string_view what, const fs::path& where) {
      steps.push_back(std::string(what) + " " + where.string());
    };
    return seams;
  }
};

TEST_F(Install, ReplacesTheBundleWithTheArchivesContent) {
  const auto archive = new_archive();
  // home is the folder used when the old bundle has to be kept under another name; it plays no
  // part on this successful path.
  auto done = updater::install_update_bundle(archive, bundle, {.home = home});
  ASSERT_TRUE(done) << done.error();

  expect_new_bundle();
  EXPECT_FALSE(fs::exists(bundle / "New.app"));
  EXPECT_EQ(mode_of(bundle), 0755u);
  EXPECT_EQ(mode_of(bundle / "Contents/MacOS/quelto"), 0755u);
  EXPECT_EQ(mode_of(bundle / "Contents/Info.plist"), 0644u);
  // The helper was packed as 04755, so this expects the setuid bit removed and the rest of the
  // mode kept.
  EXPECT_EQ(mode_of(bundle / "Contents/MacOS/helper"), 0755u) << "setuid must be dropped";
  EXPECT_EQ(mode_of(bundle / "Contents/Frameworks/A/lib"), 0640u);
  // The read-only folder keeps 0555 after installation, and the 0444 file inside it can still be
  // read.
  EXPECT_EQ(mode_of(bundle / "Contents/Locked"), 0555u);
  EXPECT_EQ(read_file(bundle / "Contents/Locked/inner/file"), "locked\n");
  // The link stays relative ("A") and resolves inside the new bundle, as the read through Current
  // shows.
  EXPECT_EQ(fs::read_symlink(bundle / "Contents/Frameworks/Current"), "A");
  EXPECT_EQ(read_file(bundle / "Contents/Frameworks/Current/lib"), "lib\n");
  // The hard link must come out as the same file, not as two copies.
  EXPECT_TRUE(fs::equivalent(bundle / "Contents/MacOS/quelto", bundle / "Contents/MacOS/quelto-link"));
  auto sparse = read_file(bundle / "Contents/sparse");
  ASSERT_TRUE(sparse);
  // (1u << 20) + 4 = 1048580: the hole plus the four bytes of "tail". The hole has to read back as
  // zeros, and the tail has to sit exactly at offset 1048576.
  EXPECT_EQ(sparse->size(), (1u << 20) + 4);
  EXPECT_EQ(sparse->substr(0, 16), std::string(16, '\0'));
  EXPECT_EQ(sparse->substr(1 << 20), "tail");

  // After success no work folder may remain in tmp or apps. The next two lines also expect apps to
  // hold the bundle only and tmp to be empty.
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(fs::directory_iterator(apps)->path(), bundle);  // nothing next to the bundle
  EXPECT_TRUE(fs::is_empty(tmp));
}

// After the swap `touch` gets the bundle path and nothing else (found through PATH; its outcome is ignored).
TEST_F(Install, TouchesTheBundleWithItsPathAsTheOnlyArgument) {
  const fs::path bin = root / "bin", record = root / "touched";
  // The fake touch writes its argument count, then each argument on its own line, into record, and
  // exits 3. The expected "1\n<bundle>\n" therefore means exactly one argument, the bundle path.
  write_file(bin / "touch", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + shell_word(record.string()) + "\nexit 3\n",
             0755);
  // PATH is restored right after the call and before the ASSERT, so a failed run does not leave
  // the fake bin first on PATH for later tests.
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  auto done = updater::install_update_bundle(new_archive(), bundle, {.home = home});
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(record), "1\n" + bundle.string() + "\n");
  fs::remove_all(bin);
  fs::remove(record);
}

TEST_F(Install, StartsFromAnExistingFolder) {
  const auto archive = new_archive();
  // A bundle path that does not exist is reported with the system's text for ENOENT.
  auto missing = updater::install_update_bundle(archive, apps / "Missing.app", {.home = home});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  write_file(apps / "File.app", "not a bundle");
  // A regular file where the bundle should be is refused, left untouched, and no work folder is
  // left behind.
  auto file = updater::install_update_bundle(archive, apps / "File.app", {.home = home});
  ASSERT_FALSE(file);
  EXPECT_EQ(read_file(apps / "File.app"), "not a bundle");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Install, RefusesHostileAndDamagedArchives) {
  const std::string out = outside.string();
  // good is a valid archive of the old bundle. corrupt flips 40 of its bytes, from index 20 up to
  // 59, by XOR; the loop bound keeps this inside the buffer.
  const auto good = tar_gz(apps, "Quelto.app");
  std::vector<std::uint8_t> corrupt = good;
  for (std::size_t i = 20; i < 60 && i < corrupt.size(); ++i) corrupt[i] ^= 0x5a;
  const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  const std::vector<std::uint8_t> garbage(300, 0x42);
  // Intact gzip around a tar that ends inside a file's data.
  write_file(root / "cut/T.app/big", std::string(8192, 'b'));
  // The tar stream is cut at 4096 bytes, well before the 8192-byte file body ends. It is then
  // gzipped again, so the gzip layer is intact and only the tar inside ends too early.
  EXPECT_EQ(run_shell("tar -C " + shell_word((root / "cut").string()) + " -cf - T.app | head -c 4096 | gzip -c > " +
                      shell_word((root / "cut.tar.gz").string())),
            0);
  const auto cut_in_a_file = read_bytes(root / "cut.tar.gz");
  fs::remove(root / "cut.tar.gz");
  // A plain tar, and a tar.gz compressed once more: only one gzip layer around a tar is read.
  EXPECT_EQ(
      run_shell("tar -C " + shell_word((root / "cut").string()) + " -cf " + shell_word((root / "p.tar").string()) +
                " T.app && gzip -c " + shell_word((root / "p.tar").string()) + " | gzip -c > " +
                shell_word((root / "p.tar.gz.gz").string())),
      0);
  // Both archives are expected to fail with the same message: one has no gzip layer at all, the
  // other has two.
  const auto plain_tar = read_bytes(root / "p.tar");
  const auto gzip_twice = read_bytes(root / "p.tar.gz.gz");
  fs::remove(root / "p.tar");
  fs::remove(root / "p.tar.gz.gz");
  fs::remove_all(root / "cut");

  // name, python adding the members, part of the expected error ("" when the archive reader describes it).
  const std::vector<std::tuple<std::string, std::string, std::string>> hostile = {
      {"dot-dot", "    add(t, 'Quelto.app/', tarfile.DIRTYPE)\n    add(t, 'Quelto.app/../../x')",
       "failed to unpack `Quelto.app/../../x`"},
      {"dot-dot-first", "    add(t, '../x')", "failed to unpack `../x`"},
      {"absolute", "    add(t, '" + out + "/abs')", "failed to unpack `" + out + "/abs`"},
      {"through-symlink",
       "    add(t, 'Quelto.app/link', tarfile.SYMTYPE, link='" + out + "')\n    add(t, 'Quelto.app/link/evil')",
       "failed to unpack `Quelto.app/link/evil`"},
      {"through-relative-symlink",
       "    add(t, 'Quelto.app/up', tarfile.SYMTYPE, link='../../outside')\n    add(t, 'Quelto.app/up/evil')",
       "failed to unpack `Quelto.app/up/evil`"},
      {"folder-over-symlink",
       "    add(t, 'Quelto.app/link', tarfile.SYMTYPE, link='" + out +
           "')\n    add(t, 'Quelto.app/link', tarfile.DIRTYPE, mode=0o777)",
       "failed to unpack `Quelto.app/link/`"},
      {"hard-link-to-etc-passwd", "    add(t, 'Quelto.app/pw', tarfile.LNKTYPE, link='/etc/passwd')",
       "failed to unpack `Quelto.app/pw`"},
      {"hard-link-outside", "    add(t, 'Quelto.app/s', tarfile.LNKTYPE, link='Quelto.app/../../outside/secret')",
       "failed to unpack `Quelto.app/s`"},
      {"hard-link-to-nothing", "    add(t, 'Quelto.app/s', tarfile.LNKTYPE, link='Quelto.app/none')",
       "failed to unpack `Quelto.app/s`"},
      {"fifo", "    add(t, 'Quelto.app/a')\n    add(t, 'Quelto.app/fifo', tarfile.FIFOTYPE)",
       "failed to unpack `Quelto.app/fifo`"},
      {"character-device", "    add(t, 'Quelto.app/null', tarfile.CHRTYPE)", "failed to unpack `Quelto.app/null`"},
      {"block-device", "    add(t, 'Quelto.app/disk', tarfile.BLKTYPE)", "failed to unpack `Quelto.app/disk`"},
      {"file-where-a-folder-is-needed", "    add(t, 'Quelto.app/a')\n    add(t, 'Quelto.app/a/b')",
       "failed to unpack `Quelto.app/a/b`"},
      {"file-over-folder", "    add(t, 'Quelto.app/d/f')\n    add(t, 'Quelto.app/d')",
       "failed to unpack `Quelto.app/d`"},
      {"top-is-a-file", "    add(t, 'Quelto.app')", "failed to unpack `Quelto.app`"},
      {"no-files", "    add(t, 'Quelto.app', tarfile.DIRTYPE)", "the update archive holds no files"},
      {"two-top-folders",
       "    add(t, 'A.app/Contents/Info.plist')\n    add(t, 'B.app/Contents/Info.plist')\n"
       "    add(t, 'A.app/Contents/MacOS/quelto', mode=0o755)",
       "failed to unpack `B.app/Contents/Info.plist`: more than one top folder (`A.app` and `B.app`)"},
      {"dot-and-named-top", "    add(t, './', tarfile.DIRTYPE)\n    add(t, './Contents/a')\n    add(t, 'Q.app/b')",
       "failed to unpack `Q.app/b`: more than one top folder (`.` and `Q.app`)"},
      {"hard-link-into-another-top",
       "    add(t, 'A.app/a')\n    add(t, 'B.app/a')\n    add(t, 'A.app/b', tarfile.LNKTYPE, link='B.app/a')",
       "failed to unpack `B.app/a`: more than one top folder"},
      {"hard-link-target-in-another-top",
       "    add(t, 'A.app/a')\n    add(t, 'A.app/b', tarfile.LNKTYPE, link='B.app/a')",
       "failed to unpack `A.app/b`: hard link target `B.app/a` is outside the folder"},
  };
  // Keeps only the name and the python body for each hostile case, because python_tars takes no
  // expected error.
  std::vector<std::pair<std::string, std::string>> scripts;
  for (const auto& [name, body, _] : hostile) scripts.emplace_back(name, body);
  // One python3 run builds every hostile archive. They are then looked up by name.
  auto archives = python_tars(scripts);

  struct Case {
    std::string name;
    std::vector<std::uint8_t> archive;
    std::string error_contains;
  };
  // An empty expected error means any error will do. find("") always matches, so for these cases
  // only the non-empty check below has any effect.
  std::vector<Case> cases = {
      {"corrupt-gzip", corrupt, ""},
      {"truncated", truncated, ""},
      {"not-an-archive", garbage, ""},
      {"cut-inside-a-file", cut_in_a_file, "Truncated tar archive"},
      {"plain-tar", plain_tar, "the update archive is not a gzip-compressed tar"},
      {"gzip-twice", gzip_twice, "the update archive is not a gzip-compressed tar"},
  };
  for (const auto& [name, _, error] : hostile) cases.push_back({name, archives[name], error});
  // Before the loop it records the trees of outside and the bundle, and the link count of
  // /etc/passwd. That count would rise if an archive managed to make a hard link to the file.
  const auto outside_before = snapshot(outside);
  const auto bundle_before = snapshot(bundle);
  struct stat passwd_before;
  ASSERT_EQ(::stat("/etc/passwd", &passwd_before), 0);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty archive here would mean tar or python produced nothing, and the refusal would then
    // prove nothing.
    ASSERT_FALSE(c.archive.empty());
    auto done = updater::install_update_bundle(c.archive, bundle, {.home = home});
    ASSERT_FALSE(done);
    // "failed to unpack `entry`: reason" stands for "failed to unpack `entry` into `<new-app folder>`: reason".
    const auto reason_at = c.error_contains.find("`: ");
    const std::string head = c.error_contains.substr(0, reason_at == std::string::npos ? reason_at : reason_at + 1);
    EXPECT_NE(done.error().find(head), std::string::npos) << done.error();
    if (reason_at != std::string::npos) {
      EXPECT_NE(done.error().find(c.error_contains.substr(reason_at + 1)), std::string::npos) << done.error();
    }
    if (c.error_contains.starts_with("failed to unpack")) {
      // For unpack errors, the destination must be a fresh ".quelto-update-new-" folder inside
      // tmp, which is the TMPDIR the fixture set.
      EXPECT_NE(done.error().find("` into `" + tmp.string() + "/.quelto-update-new-"), std::string::npos);
    }
    EXPECT_FALSE(done.error().empty());
    EXPECT_EQ(snapshot(bundle), bundle_before);
    EXPECT_EQ(snapshot(outside), outside_before);
    // After each refusal nothing may remain. tmp is empty, apps holds only the bundle, and root
    // holds just its four folders (apps, tmp, home, outside).
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_EQ(std::distance(fs::directory_iterator(apps), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 4);
    struct stat passwd;
    ASSERT_EQ(::stat("/etc/passwd", &passwd), 0);
    // An unchanged link count shows that no hard link to /etc/passwd was created anywhere.
    EXPECT_EQ(passwd.st_nlink, passwd_before.st_nlink);
  }
}

// GNU tar and bsdtar, packing the bundle folder by name or from inside it: the same bundle either way. Packed
// as "./New.app" the bundle lands one level too deep (the first component is ".") and cannot start.
TEST_F(Install, TakesArchivesAsTheUsualToolsPackThem) {
  const fs::path src = root / "src", app = src / "New.app";
  write_new_app(app);
  ::chmod((app / "Contents/Locked").c_str(), 0755);
  // from is the folder tar changes into and what is the operand it packs. installs says whether
  // the result is expected to replace the bundle.
  struct Layout {
    const char* name;
    fs::path from;
    const char* what;
    bool installs;
  } layouts[] = {
      {"named top folder", src, "New.app", true},
      {"from inside the bundle", app, ".", true},
      {"dot-slash top folder", src, "./New.app", false},
  };
  const fs::path out = root / "layout.tar.gz";
  // Both tar and bsdtar must be on PATH, since the ASSERT on the exit status fails the test
  // without them.
  for (const char* tool : {"tar", "bsdtar"}) {
    for (const auto& layout : layouts) {
      SCOPED_TRACE(std::string(tool) + ", " + layout.name);
      // Each layout starts from the old bundle again, so a refused layout can be checked against
      // it.
      make_old_bundle();
      ASSERT_EQ(run_shell(std::string(tool) + " -C " + shell_word(layout.from.string()) + " -czf " +
                          shell_word(out.string()) + " " + layout.what),
                0);
      auto done = updater::install_update_bundle(read_bytes(out), bundle, {.home = home});
      if (layout.installs) {
        ASSERT_TRUE(done) << done.error();
        expect_new_bundle();
        EXPECT_EQ(mode_of(bundle / "Contents/MacOS/quelto"), 0755u);
        EXPECT_EQ(fs::read_symlink(bundle / "Contents/Frameworks/Current"), "A");
        // If the installer stripped one folder level too many, Contents' files would appear at the
        // bundle's top. These two checks rule that out for the "." layout.
        EXPECT_FALSE(fs::exists(bundle / "Info.plist"));
        EXPECT_FALSE(fs::exists(bundle / "MacOS"));
      } else {
        ASSERT_FALSE(done);
        // With "./New.app" the first component is ".", so Contents ends up under New.app in the
        // new bundle, and Contents/Info.plist is missing at the level the check looks at.
        EXPECT_EQ(done.error(), "the update is not an app that can start: `Contents/Info.plist` is missing");
        expect_old_bundle();
      }
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
  }
}

// What the restart needs: Contents/Info.plist naming an executable, and that file in Contents/MacOS,
// regular, executable by its owner and in a format the system starts. Anything less is refused before the swap.
TEST_F(Install, RefusesABundleThatCannotStart) {
  // The symlink case points at this valid plist, so that case is refused for the entry's kind and
  // not for its content.
  write_file(outside / "Info.plist", kNewPlist);
  // Turns the plist text into a python bytes literal with triple quotes and .encode(). This works
  // because kNewPlist holds no triple quote and no backslash.
  const std::string plist = "'''" + kNewPlist + "'''.encode()";
  // The smallest executable that is accepted: a "#!/bin/sh" line with mode 0755. The C++ \\n
  // becomes a python \n, so the data ends in a real newline.
  const std::string exe = "    add(t, 'Q.app/Contents/MacOS/quelto', data=b'#!/bin/sh\\n', mode=0o755)\n";
  const std::string with_plist = "    add(t, 'Q.app/Contents/Info.plist', data=" + plist + ")\n";
  // with_exe keeps the valid plist and varies the executable; with_info keeps the valid executable
  // and varies the plist. This way each case changes one thing.
  const auto with_exe = [&](const std::string& args) {
    return with_plist + "    add(t, 'Q.app/Contents/MacOS/quelto', " + args + ")";
  };
  const auto with_info = [&](const std::string& data) {
    return exe + "    add(t, 'Q.app/Contents/Info.plist', data=" + data + ")";
  };
  const std::string prefix = "the update is not an app that can start: ";
  // Each reason is compared exactly with prefix + reason. In "executable only for others", mode
  // 0o654 gives the owner digit 6 (rw-), so it is refused even though the group digit 5 carries x.
  // "plist too large" adds 4 << 20 = 4194304 spaces.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"only folders", "    add(t, 'Q.app/Contents/MacOS', tarfile.DIRTYPE, mode=0o755)",
       "`Contents/Info.plist` is missing"},
      {"no plist", exe, "`Contents/Info.plist` is missing"},
      {"plist names nothing", exe + "    add(t, 'Q.app/Contents/Info.plist', data=b'<plist><dict></dict></plist>')",
       "`Contents/Info.plist` names no executable under CFBundleExecutable"},
      {"plist is a folder", exe + "    add(t, 'Q.app/Contents/Info.plist', tarfile.DIRTYPE, mode=0o755)",
       "`Contents/Info.plist` is not a regular file"},
      {"plist links outside",
       exe + "    add(t, 'Q.app/Contents/Info.plist', tarfile.SYMTYPE, link='" + (outside / "Info.plist").string() +
           "')",
       "`Contents/Info.plist` is not a regular file"},
      {"executable missing", with_plist + "    add(t, 'Q.app/Contents/MacOS/other', mode=0o755)",
       "`Contents/MacOS/quelto` is missing"},
      {"plist is text", with_info("b'CFBundleExecutable = quelto'"), "`Contents/Info.plist` is not a property list"},
      {"plist is cut short", with_info("b'<plist><dict><key>CFBundleExecutable</key><string>quelto</string>'"),
       "`Contents/Info.plist` is not a property list"},
      {"plist holds an array", with_info("b'<plist><array><string>quelto</string></array></plist>'"),
       "`Contents/Info.plist` does not hold a dictionary at its top"},
      {"name not a string", with_info("b'<plist><dict><key>CFBundleExecutable</key><integer>1</integer></dict></plist>'"),
       "CFBundleExecutable in `Contents/Info.plist` is not a string"},
      {"name is a path", with_info("b'<plist><dict><key>CFBundleExecutable</key><string>../../sh</string></dict></plist>'"),
       "CFBundleExecutable in `Contents/Info.plist` is not a file name: `../../sh`"},
      {"plist too large", with_info("b'<plist><dict><key>CFBundleExecutable</key><string>quelto</string></dict>' + "
                                    "b' ' * (4 << 20) + b'</plist>'"),
       "`Contents/Info.plist` is larger than 4 MiB"},
      // A reader that recursed without a limit would run out of stack here.
      {"plist nested too deeply", with_info("b'<plist>' + b'<array>' * 200000 + b'</array>' * 200000 + b'</plist>'"),
       "`Contents/Info.plist` nests deeper than 256 levels"},
      {"executable not executable", with_exe("data=b'#!/bin/sh\\n', mode=0o644"),
       "`Contents/MacOS/quelto` is not executable by its owner"},
      {"executable only for others", with_exe("data=b'#!/bin/sh\\n', mode=0o654"),
       "`Contents/MacOS/quelto` is not executable by its owner"},
      {"executable empty", with_exe("data=b'', mode=0o755"), "`Contents/MacOS/quelto` is empty"},
      {"executable is text", with_exe("data=b'echo hello\\n', mode=0o755"),
       "`Contents/MacOS/quelto` is not a program the system can start (ELF, Mach-O or a `#!` script)"},
      {"executable is one byte of a script", with_exe("data=b'#', mode=0o755"),
       "`Contents/MacOS/quelto` is not a program the system can start (ELF, Mach-O or a `#!` script)"},
      {"executable is a link",
       with_plist + "    add(t, 'Q.app/Contents/MacOS/quelto', tarfile.SYMTYPE, link='/bin/sh')",
       "`Contents/MacOS/quelto` is not a regular file"},
      {"executable is a folder",
       with_plist + "    add(t, 'Q.app/Contents/MacOS/quelto', tarfile.DIRTYPE, mode=0o755)\n" +
           "    add(t, 'Q.app/Contents/MacOS/quelto/x', mode=0o755)",
       "`Contents/MacOS/quelto` is not a regular file"},
  };
  std::vector<std::pair<std::string, std::string>> scripts;
  for (const auto& [name, body, _] : cases) scripts.emplace_back(name, body);
  auto archives = python_tars(scripts);
  const auto bundle_before = snapshot(bundle);
  // For each case: the exact message, a bundle unchanged down to modes and link targets, and no
  // work folder left.
  for (const auto& [name, _, reason] : cases) {
    SCOPED_TRACE(name);
    auto done = updater::install_update_bundle(archives[name], bundle, {.home = home});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), prefix + reason);
    EXPECT_EQ(snapshot(bundle), bundle_before);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
  // The same with an executable that can run goes in.
  auto good = python_tars({{"good", with_plist + exe}});
  // The same plist and executable that every case above changed one part of, installed unchanged,
  // must succeed.
  auto done = updater::install_update_bundle(good["good"], bundle, {.home = home});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(bundle / "Contents/Info.plist"), kNewPlist);
}

// The working folder follows the bundle's device: tmpfs at /dev/shm is another file system than /tmp here.
TEST_F(Install, WorksNextToTheBundleWhenTempIsElsewhere) {
  // The test runs only when /dev/shm exists, is writable and sits on another device than root,
  // which holds both apps and tmp.
  struct stat shm, here;
  if (::stat("/dev/shm", &shm) != 0 || ::stat(root.c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no writable /dev/shm on another device";
  std::string pattern = "/dev/shm/quelto-install-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path other = pattern;
  ::setenv("TMPDIR", other.c_str(), 1);

  const auto archive = new_archive();
  // The detail overload takes seams, so the recorded steps show where the work happened.
  auto done = updater::detail::install_update_bundle(archive, bundle, {.home = home}, recording_seams());
  ASSERT_TRUE(done) << done.error();
  expect_new_bundle();
  ASSERT_FALSE(steps.empty());
  // TMPDIR now points at /dev/shm, which is on another device than the bundle, so the first step
  // must create the backup folder in apps, the bundle's parent.
  EXPECT_EQ(steps[0], "create-backup-folder " + apps.string());
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(other));

  // And the other way round: the bundle on tmpfs, the temp folder on disk.
  const fs::path shm_bundle = other / "Quelto.app";
  write_file(shm_bundle / "Contents/Info.plist", kOldPlist);
  steps.clear();
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // The reverse case: TMPDIR is back on disk while the bundle sits on tmpfs. The work must then
  // happen in other, the tmpfs bundle's parent.
  done = updater::detail::install_update_bundle(new_archive(), shm_bundle, {.home = home}, recording_seams());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(shm_bundle / "Contents/Info.plist"), kNewPlist);
  EXPECT_EQ(steps[0], "create-backup-folder " + other.string());
  // After success other holds only Quelto.app, with no work folders.
  EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1);
  // other is outside root, so TearDown would not remove it.
  remove_tree(other);
}

#if defined(__linux__)
// The bundle is a mount point of its own: no folder shares its device, so nothing is started.
TEST_F(Install, RefusesABundleThatIsAMountPoint) {
  fs::remove_all(bundle);
  fs::create_directories(bundle);
  // Mounting needs privileges, so without them the test is skipped.
  if (::mount("quelto-test", bundle.c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::generic_category().message(errno);
  // The guard unmounts on every way out of the test, including the early return of a failed
  // ASSERT. MNT_DETACH detaches the mount even while it is still in use. The reference stays valid
  // because bundle is a fixture member that outlives the guard.
  struct Unmount {
    const fs::path& path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{bundle};
  write_file(bundle / "Contents/Info.plist", kOldPlist);
  auto done = updater::install_update_bundle(new_archive(), bundle, {.home = home});
  ASSERT_FALSE(done);
  // Neither tmp nor apps shares the tmpfs's device, so the work folder choice fails before
  // anything is moved.
  EXPECT_EQ(done.error(), "temp directory is not on the same mount point as the app");
  EXPECT_EQ(read_file(bundle / "Contents/Info.plist"), kOldPlist);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}
#endif

TEST_F(Install, FallsBackToTwoRenamesWithoutExchange) {
  // Each errno the exchange seam returns here must lead to the two-rename fallback, seen as a
  // "move-new-app-in" step. Each run starts from the old bundle with steps cleared.
  for (int err : {EINVAL, EXDEV, ENOTSUP}) {
    SCOPED_TRACE(err);
    make_old_bundle();
    steps.clear();
    auto seams = recording_seams();
    seams.exchange = [err](const fs::path&, const fs::path&) { return err; };
    auto done = updater::detail::install_update_bundle(new_archive(), bundle, {.home = home}, seams);
    ASSERT_TRUE(done) << done.error();
    expect_new_bundle();
    EXPECT_NE(std::find(steps.begin(), steps.end(), "move-new-app-in " + bundle.string()), steps.end());
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// A refused rename hands the move to run_elevated, with the command for the folders in use.
TEST_F(Install, AsksForAdministratorRightsWhenRefused) {
  using Rename = std::function<int(const fs::path&, const fs::path&)>;
  // Three rename doubles that return an errno instead of touching the disk. second_refused counts
  // its calls, returns EPERM only on the second one, and uses the real rename_path for every other
  // call.
  const Rename refuse = [](const fs::path&, const fs::path&) { return EACCES; };
  const Rename unsupported = [](const fs::path&, const fs::path&) { return EINVAL; };
  int renames = 0;
  const Rename second_refused = [&renames](const fs::path& from, const fs::path& to) {
    return ++renames == 2 ? EPERM : updater::rename_path(from, to);
  };
  struct Case {
    const char* name;
    Rename exchange, rename;
  } cases[] = {
      {"exchange refused", refuse, updater::rename_path},
      {"first rename refused", unsupported, refuse},
      {"second rename refused", unsupported, second_refused},
  };
  for (const auto& c : cases) {
    for (bool succeeds : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (succeeds ? ", run_elevated succeeds" : ", run_elevated fails"));
      make_old_bundle();
      // Resets the counter so that second_refused refuses the second rename of this run, not of
      // the whole loop.
      renames = 0;
      InstallSeams seams;
      seams.exchange = c.exchange;
      seams.rename = c.rename;
      std::vector<std::string> commands;
      updater::InstallOptions options{.home = home};
      // The fake run_elevated records the command and finds the new-bundle and backup folders in
      // tmp by name. It checks the command against the Linux form for those folders. When it is
      // meant to succeed it really runs the command, so the new bundle is expected in place
      // afterwards.
      options.run_elevated = [&](const std::string& command) -> core::Status {
        commands.push_back(command);
        // The folders the installation made: the new bundle and the backup folder.
        fs::path fresh, backup;
        for (const auto& e : fs::directory_iterator(tmp)) {
          const std::string name = e.path().filename().string();
          if (name.starts_with(".quelto-update-new-")) fresh = e.path();
          if (name.starts_with(".quelto-update-backup-")) backup = e.path();
        }
        EXPECT_EQ(command, updater::linux_elevated_shell_command(fresh, bundle, backup / "current_app"));
        if (!succeeds) return core::error("cancelled");
        return run_shell(command) == 0 ? core::Status{} : core::error("exit");
      };
      auto done = updater::detail::install_update_bundle(new_archive(), bundle, options, seams);
      // Exactly one elevated call per run: a refusal is not retried and not handed over twice.
      EXPECT_EQ(commands.size(), 1u);
      if (succeeds) {
        ASSERT_TRUE(done) << done.error();
        expect_new_bundle();
      } else {
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), "Failed to move the new app into place");
        expect_old_bundle();
      }
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
  }
}

// The real refusal: a folder the user may not write to (root may write anywhere, so only without it).
TEST_F(Install, ReadOnlyParentFolderNeedsAdministratorRights) {
  // Root may write to a 0555 folder, so this refusal cannot happen when running as root.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes to read-only folders";
  ::chmod(apps.c_str(), 0555);
  int calls = 0;
  updater::InstallOptions options{.home = home};
  options.run_elevated = [&](const std::string& command) -> core::Status {
    ++calls;
    // The command must contain the bundle path in the same single-quoted form shell_word produces.
    EXPECT_NE(command.find(shell_word(bundle.string())), std::string::npos);
    return core::error("cancelled");
  };
  auto done = updater::install_update_bundle(new_archive(), bundle, options);
  ::chmod(apps.c_str(), 0755);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Failed to move the new app into place");
  EXPECT_EQ(calls, 1);
  expect_old_bundle();
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Both renames of the fallback fail and the old bundle cannot go back: it is kept under another name.
TEST_F(Install, KeepsTheOldBundleWhenItCannotBeRestored) {
  const std::string kept = "Quelto (previous version).app";
  const std::string prefix = "failed to install the update and to restore the previous app, which was left at ";
  // taken_next_to_bundle puts a folder with a user file at apps/kept, and taken_in_home puts a
  // file at home/kept. no_home passes an empty home.
  struct Case {
    const char* name;
    bool taken_next_to_bundle, taken_in_home;
    bool no_home = false;  // no home folder: never a place under "/" instead
  } cases[] = {
      {"next to the bundle", false, false},
      {"in the home folder", true, false},
      {"in the backup folder", true, true},
      {"in the backup folder without a home", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_old_bundle();
    for (const auto& d : {apps / kept, home / kept}) fs::remove_all(d);
    if (c.taken_next_to_bundle) write_file(apps / kept / "mine", "user's");
    if (c.taken_in_home) write_file(home / kept, "user's file");
    InstallSeams seams;
    // No exchange, and only the first rename is real (moving the old bundle into the backup).
    // Every later rename returns EIO, so neither the new bundle nor the old one can reach the
    // bundle path.
    seams.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
    int renames = 0;
    seams.rename = [&renames](const fs::path& from, const fs::path& to) {
      return ++renames == 1 ? updater::rename_path(from, to) : EIO;
    };
    const updater::InstallOptions options{.home = c.no_home ? fs::path{} : home};
    auto done = updater::detail::install_update_bundle(new_archive(), bundle, options, seams);
    ASSERT_FALSE(done);
    EXPECT_FALSE(fs::exists(bundle));

    fs::path place;
    // Expected place for the old bundle: apps/kept if free, else home/kept if free and a home is
    // given, else it stays in the backup folder. For example, "in the home folder" has apps/kept
    // taken, so the expected place is home/kept.
    if (!c.taken_next_to_bundle)
      place = apps / kept;
    else if (!c.taken_in_home && !c.no_home)
      place = home / kept;
    if (!place.empty()) {
      EXPECT_EQ(done.error(), prefix + place.string());
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
    } else {
      // Nowhere free: it stays in the backup folder, which is therefore kept.
      const auto left = leftovers();
      ASSERT_EQ(left.size(), 1u);
      place = fs::path(left[0]) / "current_app";
      // The backup folder that keeps the old bundle lies in tmp, the work folder for this layout.
      EXPECT_TRUE(left[0].starts_with((tmp / ".quelto-update-backup-").string()));
      EXPECT_EQ(done.error(), prefix + place.string());
    }
    EXPECT_EQ(read_file(place / "Contents/MacOS/quelto"), kOldExe);
    EXPECT_EQ(read_file(place / "Contents/Info.plist"), kOldPlist);
    if (c.taken_next_to_bundle) {
      EXPECT_EQ(read_file(apps / kept / "mine"), "user's");
    }
    if (c.taken_in_home) {
      EXPECT_EQ(read_file(home / kept), "user's file");
    }
    // With no home, the name must not be tried under "/".
    EXPECT_FALSE(fs::exists(fs::path("/") / kept));
    // Clears the kept copy and any backup folder, because make_old_bundle rebuilds only the bundle
    // for the next case.
    fs::remove_all(place);
    for (const auto& l : leftovers()) fs::remove_all(l);
  }
}

TEST_F(Install, ReportsTheRenameFailureWhenTheBundleIsBackInPlace) {
  InstallSeams seams;
  // EXDEV makes the exchange unusable. Only the second rename, the new bundle into place, fails
  // with EIO, so the third one can put the old bundle back.
  seams.exchange = [](const fs::path&, const fs::path&) { return EXDEV; };
  int renames = 0;
  seams.rename = [&renames](const fs::path& from, const fs::path& to) {
    return ++renames == 2 ? EIO : updater::rename_path(from, to);
  };
  auto done = updater::detail::install_update_bundle(new_archive(), bundle, {.home = home}, seams);
  ASSERT_FALSE(done);
  // The error names the move from the new-bundle folder in tmp to the bundle, followed by the
  // system's text for EIO.
  EXPECT_TRUE(done.error().starts_with("failed to move `" + tmp.string() + "/.quelto-update-new-")) << done.error();
  EXPECT_TRUE(done.error().ends_with("` to `" + bundle.string() + "`: Input/output error")) << done.error();
  expect_old_bundle();
  // With the old bundle back in place, no copy under the previous-version name may be made.
  EXPECT_FALSE(fs::exists(apps / "Quelto (previous version).app"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

}  // namespace
