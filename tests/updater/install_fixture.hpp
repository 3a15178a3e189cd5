// Shared set-up for the installation tests: a private folder tree, a fake running bundle and real archives.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace install_test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& content, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

inline std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  auto text = read_file(path);
  return text ? std::vector<std::uint8_t>(text->begin(), text->end()) : std::vector<std::uint8_t>{};
}

inline std::string shell_word(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline int run_shell(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Every entry below `root`: kind, mode and content or link target; compares whole trees.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st;
    ::lstat(it->path().c_str(), &st);
    std::string value = std::to_string(st.st_mode);
    if (S_ISLNK(st.st_mode))
      value += " -> " + fs::read_symlink(it->path()).string();
    else if (S_ISREG(st.st_mode))
      value += " " + read_file(it->path()).value_or("?");
    out[fs::relative(it->path(), root).string()] = value;
  }
  return out;
}

// Unpacked bundles hold a read-only folder that only root could empty as it is.
inline void remove_tree(const fs::path& path) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::directory) ::chmod(path.c_str(), 0755);
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->symlink_status(ec).type() == fs::file_type::directory) ::chmod(it->path().c_str(), 0755);
  fs::remove_all(path, ec);
}

inline const std::string kOldExe = "old executable\n";
inline const std::string kOldPlist = "<plist>old</plist>\n";

// An Info.plist naming `executable`: what a new bundle needs before it may replace the running one.
inline std::string info_plist(const std::string& executable, const std::string& note = "new") {
  return "<plist><dict>\n  <key>CFBundleExecutable</key>\n  <string>" + executable +
         "</string>\n  <key>Note</key>\n  <string>" + note + "</string>\n</dict></plist>\n";
}
inline const std::string kNewPlist = info_plist("quelto");

// A private tree: apps/Quelto.app (the running bundle), tmp/ (TMPDIR), home/, outside/ (must never change).
class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quelto-install-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    apps = root / "apps";
    tmp = root / "tmp";
    home = root / "home";
    outside = root / "outside";
    bundle = apps / "Quelto.app";
    for (const auto& d : {apps, tmp, home, outside}) fs::create_directories(d);
    write_file(outside / "secret", "secret\n");
    make_old_bundle();
    if (const char* old = std::getenv("TMPDIR")) saved_tmpdir = old;
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }

  void TearDown() override {
    if (saved_tmpdir)
      ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    remove_tree(root);
  }

  void make_old_bundle() {
    remove_tree(bundle);
    write_file(bundle / "Contents/MacOS/quelto", kOldExe, 0755);
    write_file(bundle / "Contents/Info.plist", kOldPlist);
  }

  // A gzip-compressed tar of `top` (a folder under `source`), made by the real tar.
  std::vector<std::uint8_t> tar_gz(const fs::path& source, const std::string& top, const std::string& flags = "") {
    const fs::path out = root / "archive.tar.gz";
    EXPECT_EQ(run_shell("tar " + flags + " -C " + shell_word(source.string()) + " -czf " + shell_word(out.string()) +
                        " " + shell_word(top)),
              0);
    auto bytes = read_bytes(out);
    fs::remove(out);
    return bytes;
  }

  // Gzip-compressed tars written by python3 tarfile in one run: for each (name, body), `body` adds members to
  // the open archive `t` with add(t, name, kind, data, link, mode).
  std::map<std::string, std::vector<std::uint8_t>> python_tars(
      const std::vector<std::pair<std::string, std::string>>& archives) {
    const fs::path script = root / "make.py", out = root / "hostile";
    fs::create_directories(out);
    std::string text =
        "import io, os, sys, tarfile\n"
        "def add(t, name, kind=tarfile.REGTYPE, data=b'x', link='', mode=0o644):\n"
        "    info = tarfile.TarInfo(name)\n"
        "    info.type = kind\n"
        "    info.mode = mode\n"
        "    info.linkname = link\n"
        "    if kind == tarfile.REGTYPE:\n"
        "        info.size = len(data)\n"
        "        t.addfile(info, io.BytesIO(data))\n"
        "    else:\n"
        "        if kind in (tarfile.CHRTYPE, tarfile.BLKTYPE):\n"
        "            info.devmajor, info.devminor = 1, 3\n"
        "        t.addfile(info)\n";
    for (std::size_t i = 0; i < archives.size(); ++i)
      text += "with tarfile.open(os.path.join(sys.argv[1], '" + std::to_string(i) +
              "'), 'w:gz', format=tarfile.PAX_FORMAT) as t:\n" + archives[i].second + "\n    pass\n";
    write_file(script, text);
    EXPECT_EQ(run_shell("python3 " + shell_word(script.string()) + " " + shell_word(out.string())), 0);
    std::map<std::string, std::vector<std::uint8_t>> result;
    for (std::size_t i = 0; i < archives.size(); ++i) result[archives[i].first] = read_bytes(out / std::to_string(i));
    fs::remove(script);
    fs::remove_all(out);
    return result;
  }

  // Temporary folders the installation left behind, in either place it may work in.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& d : {tmp, apps})
      for (const auto& e : fs::directory_iterator(d))
        if (e.path().filename().string().starts_with(".quelto-update-")) out.push_back(e.path().string());
    return out;
  }

  fs::path root, apps, tmp, home, outside, bundle;
  std::optional<std::string> saved_tmpdir;
};

}  // namespace install_test
