// The update log on its own: the standard-error line, the file line, and what is lost when the file cannot be.
#include "updates/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "headless_app.hpp"
#include "lib.hpp"
#include "manifest/context.hpp"
#include "shell/paths.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Standard error of this process into a file while `body` runs.
std::string captured_stderr(const std::function<void()>& body) {
  const fs::path file = fs::temp_directory_path() / ("quelto-stderr-" + std::to_string(::getpid()));
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  FILE* sink = std::fopen(file.c_str(), "w");
  ::dup2(::fileno(sink), STDERR_FILENO);
  body();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::fclose(sink);
  std::string text = read_text(file);
  fs::remove(file);
  return text;
}

class UpdateLog : public ::testing::Test {
 protected:
  UpdateLog() : app(shell::Builder{}, quelto_lib::build_context()) {
    folder = *shell::app_log_dir(app.handle().config().bundle_identifier);
    fs::remove_all(folder);
  }
  ~UpdateLog() override { fs::remove_all(folder); }

  testing_support::HeadlessApp app;
  fs::path folder;
};

TEST_F(UpdateLog, OneLineOnStderrAndOneInTheFileEvenAcrossLineBreaks) {
  const std::string version = app.handle().package_info().package_version.to_string();
  const auto before = quelto_lib::unix_seconds_now();
  const std::string err = captured_stderr([&] {
    quelto_lib::log_update(app.handle(), "up to date");
    quelto_lib::log_update(app.handle(), "FAILED: first line\nsecond line");
  });
  const auto after = quelto_lib::unix_seconds_now();
  EXPECT_EQ(err, "updates: up to date\nupdates: FAILED: first line\nsecond line\n");

  // The folder was missing: it is made with its parents, then the file. The message goes in unchanged.
  const std::string text = read_text(folder / "updates.log");
  std::istringstream lines(text);
  std::uint64_t first = 0, second = 0;
  std::string v1, v2, rest1, rest2;
  lines >> first >> v1;
  std::getline(lines, rest1);
  lines >> second >> v2;
  std::getline(lines, rest2);
  EXPECT_GE(first, before);
  EXPECT_LE(second, after);
  EXPECT_EQ(v1, version);
  EXPECT_EQ(v2, version);
  EXPECT_EQ(rest1, " up to date");
  EXPECT_EQ(rest2, " FAILED: first line");
  EXPECT_TRUE(text.ends_with(" " + version + " FAILED: first line\nsecond line\n")) << text;
}

TEST_F(UpdateLog, AFolderWhereTheFileShouldBeLosesOnlyTheFileLine) {
  fs::create_directories(folder / "updates.log");
  const std::string err = captured_stderr([&] { quelto_lib::log_update(app.handle(), "up to date"); });
  EXPECT_EQ(err, "updates: up to date\n");
  EXPECT_TRUE(fs::is_directory(folder / "updates.log"));
  EXPECT_TRUE(fs::is_empty(folder / "updates.log"));
}

}  // namespace
