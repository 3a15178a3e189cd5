// Shared pieces of the update-check tests: the process's folders, the loopback feed server,
// signed release archives, bundle snapshots, the update log and the app on the headless backend.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "headless_app.hpp"
#include "updater/platform_keys.hpp"

namespace uc {

namespace fs = std::filesystem;

inline constexpr std::string_view kFeedPath = "/desktop/latest.json";
inline constexpr std::string_view kBundleId = "app.quelto.desktop.updatecheck";
inline constexpr std::string_view kReadyDot = "\xE2\x80\xA2";
// The feed's platform keys this build looks up, in order: "<target>-<arch>-app", then "<target>-<arch>".
inline const std::vector<std::string> kPlatformKeys =
    updater::platform_keys(updater::platform_name(shell::kThisOs), "app");

std::string base_url();  // https://localhost:<port>
std::string feed_url();

// ---- programs and files

struct ProgramResult {
  int status = 0;
  std::string output;  // standard output and error together
};
core::Result<ProgramResult> run_program(const std::vector<std::string>& args);
void write_file(const fs::path& path, std::string_view text);
std::string read_file(const fs::path& path);
std::string info_plist(std::string_view executable, std::string_view version);

// ---- the process's folders (QUELTO_UC_ROOT): the bundle the process runs from, XDG folders, server files

fs::path root();
fs::path bundle();      // root/Quelto.app
fs::path served_dir();  // what the server answers from

// ---- the feed server

struct Response {
  int status = 200;
  std::optional<std::string> file;  // under served_dir()
  std::string body;
  std::string type = "application/octet-stream";
  double delay = 0;  // seconds before answering
};
using Routes = std::map<std::string, std::vector<Response>>;

struct Request {
  double at;  // CLOCK_MONOTONIC seconds, as std::chrono::steady_clock counts them
  std::string path;
};

class FeedServer {
 public:
  void start();
  void stop();
  // The n-th request to a path gets its n-th response (the last repeats); counts start again here.
  void set_routes(const Routes& routes);
  std::vector<Request> requests() const;
  std::size_t count(std::string_view path) const;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int generation_ = 0;
};
FeedServer& server();

// Sets the folders and environment of a test process and runs the feed server for it.
class ProcessEnvironment : public ::testing::Environment {
 public:
  explicit ProcessEnvironment(fs::path root);
  void SetUp() override;
  void TearDown() override;
};

// ---- releases

enum class SigForm { prehashed, legacy };  // minisign -S ("ED") and -S -l ("Ed")
inline void PrintTo(SigForm form, std::ostream* os) {
  *os << (form == SigForm::prehashed ? "ED" : "Ed");
}

// The base64 text of the .minisig file `minisign` writes for `file` (key: the build's test key).
std::string sign(const fs::path& file, SigForm form, std::string_view trusted_comment,
                 std::optional<fs::path> secret_key = std::nullopt);
// A second key pair, made once per process: a signature the app must refuse.
fs::path foreign_signing_key();

struct Release {
  std::string path;  // the archive's address path, e.g. "/archives/q-1.2.0.tar.gz"
  fs::path archive;  // the archive's file
  fs::path staged;   // the Quelto.app folder it was packed from
};
// A gzip tar of a Quelto.app for `version`, written with tar(1) under served_dir().
Release make_release(std::string_view name, std::string_view version);

// The feed announcing `release` under this build's platform key, signed ("version:<v>") with the test key, and the
// archive's route; `delay` holds each answer back that many seconds.
Routes signed_release_routes(const Release& release, std::string_view version, double feed_delay = 0,
                             double archive_delay = 0);

// ---- observations

// Every entry below `folder` (and the folder itself): kind, permission bits, file bytes or link target.
using Tree = std::map<std::string, std::string>;
Tree snapshot(const fs::path& folder);

// The messages of updates.log; each line's time and app version are checked and stripped.
std::vector<std::string> update_log();

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

// ---- the app

// The program as it starts: configure_builder() and the built context, on the headless backend.
std::unique_ptr<testing_support::HeadlessApp> start_app();
// Waits until no check runs and one has finished (or an update is ready).
bool wait_for_check(testing_support::HeadlessApp& app, std::chrono::milliseconds timeout);
// A call from the main window's page, as the service's origin makes it; nothing on time-out.
struct PageAnswer {
  bool ok = false;
  nlohmann::json value;
};
std::optional<PageAnswer> page_call(testing_support::HeadlessApp& app, std::string command,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
// The calls the headless backend recorded that start with `prefix`.
std::vector<std::string> calls_starting(testing_support::HeadlessApp& app, std::string_view prefix);

}  // namespace uc
