// Shared pieces of the update-check tests (see fixture.hpp).
#include "fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/window_forward.hpp"
#include "lib.hpp"
#include "manifest/context.hpp"
#include "updates/state.hpp"

// Passed to posix_spawn so that children inherit the XDG and TMPDIR values that SetUp exports.
extern char** environ;

namespace uc {

namespace {

// Set once by the ProcessEnvironment constructor. root, bundle, served_dir and everything built on
// them derive from it.
fs::path g_root;
FeedServer g_server;

// Retries waitpid when a signal interrupts it. Returns the exit code, or 128 plus the signal
// number on a signal death, as shells do: SIGKILL (9) gives 137.
int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The pointers point into the strings in `args`, so `args` must outlive the result and must not
// change. The trailing nullptr ends the argv array, as exec requires.
std::vector<char*> raw_args(std::vector<std::string>& args) {
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  return raw;
}

// Reads one line from `fd` within `timeout`; nothing on end of file or time-out.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
  // Reads one byte per read call, so nothing after the newline is taken from the pipe.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // A poll time-out or error loops back, and the deadline check then ends the wait.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    // On end of file, any partial line read so far is dropped.
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

// SetUp points XDG_STATE_HOME at root/state, so the log is root/state/<kBundleId>/updates.log.
fs::path log_file() {
  const char* state = std::getenv("XDG_STATE_HOME");
  return fs::path(state ? state : "") / kBundleId / "updates.log";
}

}  // namespace

std::string base_url() {
  return "https://localhost:" + std::to_string(UC_PORT);
}
std::string feed_url() {
  return base_url() + std::string(kFeedPath);
}

// ---- programs and files

core::Result<ProgramResult> run_program(const std::vector<std::string>& args_in) {
  // The arguments are copied because raw_args needs mutable strings.
  std::vector<std::string> args = args_in;
  int out[2];
  // The pipe is close-on-exec, so the child keeps only the copies that dup2 makes. The parent then
  // closes its write end, which lets the read loop see end of file once the child's output closes.
  if (::pipe2(out, O_CLOEXEC) != 0) return core::error(std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  // stdin comes from /dev/null, so a child that reads input gets end of file at once.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  auto raw = raw_args(args);
  const int err = ::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (err != 0) {
    ::close(out[0]);
    return core::error("cannot start " + args[0] + ": " + std::strerror(err));
  }
  ProgramResult result;
  char buffer[4096];
  ssize_t n;
  // The whole output is drained before waiting, so a child that fills the pipe buffer cannot block
  // forever. EINTR simply restarts the read.
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) result.output.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  result.status = wait_child(pid);
  return result;
}

void write_file(const fs::path& path, std::string_view text) {
  // Missing parent folders are created first. The file is truncated, and a failed write throws.
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  // In one read: bundles hold this test program, tens of megabytes.
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing or unreadable file yields an empty string. requests() and update_log() depend on
  // this before anything has been written.
  if (fd < 0) return text;
  struct stat st;
  // The buffer is sized once from fstat.
  if (::fstat(fd, &st) == 0) text.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // If fewer bytes arrived than fstat reported, the string is cut to what was actually read.
  text.resize(done);
  ::close(fd);
  return text;
}

std::string info_plist(std::string_view executable, std::string_view version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleExecutable</key>\n  <string>" +
         std::string(executable) +
         "</string>\n"
         "  <key>CFBundleShortVersionString</key>\n  <string>" +
         std::string(version) +
         "</string>\n"
         "</dict>\n</plist>\n";
}

// ---- folders

fs::path root() {
  return g_root;
}
fs::path bundle() {
  // make_release stages each release under the same Quelto.app name, so its staged tree can be
  // compared with this one.
  return g_root / "Quelto.app";
}
fs::path served_dir() {
  return g_root / "served";
}

// ---- the feed server

void FeedServer::start() {
  fs::create_directories(served_dir());
  int in[2], out[2];
  // The test keeps the write end of `in`. stop() closes it, then waits for the server to exit.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> args{UC_PYTHON, UC_SERVER_SCRIPT,     "--cert", UC_CERT,
                                "--key",   UC_CERT_KEY,          "--port", std::to_string(UC_PORT),
                                "--root",  served_dir().string()};
  auto raw = raw_args(args);
  // Unlike run_program, this uses posix_spawn without a PATH search, so UC_PYTHON must be a path.
  const int err = ::posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (err != 0) throw std::runtime_error(std::string("cannot start the feed server: ") + std::strerror(err));
  stdin_fd_ = in[1];
  // The server has 15 seconds to print "ready" on stdout. Any other line, end of file or time-out
  // throws below.
  const auto line = read_line(out[0], std::chrono::seconds(15));
  ::close(out[0]);
  if (line != "ready")
    throw std::runtime_error("the feed server did not start (port " + std::to_string(UC_PORT) + " taken?)");
}

void FeedServer::stop() {
  // pid_ at zero or below means not started or already stopped, so a second stop does nothing.
  if (pid_ <= 0) return;
  ::close(stdin_fd_);
  wait_child(pid_);
  pid_ = -1;
}

void FeedServer::set_routes(const Routes& routes) {
  // Each table carries a generation one higher than the one before it in this process.
  nlohmann::json table = {{"generation", ++generation_}, {"routes", nlohmann::json::object()}};
  for (const auto& [path, responses] : routes) {
    auto& list = table["routes"][path] = nlohmann::json::array();
    for (const auto& r : responses) {
      nlohmann::json one = {{"status", r.status}, {"body", r.body}, {"type", r.type}, {"delay", r.delay}};
      if (r.file) one["file"] = *r.file;
      list.push_back(one);
    }
  }
  write_file(served_dir() / "routes.json.tmp", table.dump());
  // The table is written to a temporary file and then renamed within the same folder, so
  // routes.json is replaced in one step and is never seen half-written.
  fs::rename(served_dir() / "routes.json.tmp", served_dir() / "routes.json");
}

std::vector<Request> FeedServer::requests() const {
  std::vector<Request> out;
  // Each log line is "<time> <path>". Lines without a space are skipped, and the time is parsed as
  // a double.
  std::istringstream lines(read_file(served_dir() / "requests.log"));
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    out.push_back({std::stod(line.substr(0, space)), line.substr(space + 1)});
  }
  return out;
}

std::size_t FeedServer::count(std::string_view path) const {
  std::size_t n = 0;
  // Only exact path matches are counted.
  for (const auto& r : requests()) n += r.path == path;
  return n;
}

FeedServer& server() {
  return g_server;
}

ProcessEnvironment::ProcessEnvironment(fs::path root) {
  // This runs at construction, before SetUp, so g_root is set before any folder is created.
  g_root = std::move(root);
}

void ProcessEnvironment::SetUp() {
  // The port and the single-instance socket are fixed by the build settings, and other build
  // folders run these tests too: one process at a time on this machine, whatever ctest runs.
  const std::string lock = "/tmp/quelto-update-check-" + std::to_string(UC_PORT) + ".lock";
  // The descriptor is never closed, so the exclusive flock lasts for the whole process. A second
  // run blocks here until the first one exits.
  const int fd = ::open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + lock);  // held until exit
  for (const auto& [name, folder] : {std::pair{"XDG_STATE_HOME", "state"},
                                     {"XDG_CONFIG_HOME", "config"},
                                     {"XDG_DATA_HOME", "data"},
                                     {"XDG_CACHE_HOME", "cache"},
                                     {"TMPDIR", "tmp"}}) {
    // Every XDG variable and TMPDIR point into root. The app's state, log and temporary files land
    // there, and root/tmp is the folder the edge cases require to be empty.
    fs::create_directories(g_root / folder);
    ::setenv(name, (g_root / folder).c_str(), 1);
  }
  // The server starts after the variables are set, so it inherits them.
  g_server.start();
}

void ProcessEnvironment::TearDown() {
  g_server.stop();
}

// ---- releases

std::string sign(const fs::path& file, SigForm form, std::string_view trusted_comment,
                 std::optional<fs::path> secret_key) {
  // Each signature gets its own file, numbered across the whole process, so an earlier one is
  // never overwritten.
  static int serial = 0;
  const fs::path sig = root() / ("sig-" + std::to_string(++serial) + ".minisig");
  std::vector<std::string> args{"minisign", "-S",
                                "-s",       secret_key ? secret_key->string() : UC_SIGNING_KEY,
                                "-m",       file.string(),
                                "-x",       sig.string(),
                                "-t",       std::string(trusted_comment)};
  // Inserting at index 2 places -l right after -S.
  if (form == SigForm::legacy) args.insert(args.begin() + 2, "-l");
  const auto signed_ = run_program(args);
  if (!signed_ || signed_->status != 0)
    throw std::runtime_error("minisign -S failed: " + (signed_ ? signed_->output : signed_.error()));
  // base64 -w0 turns the whole .minisig file into one unwrapped line, the form the feed's
  // signature field holds.
  const auto encoded = run_program({"base64", "-w0", sig.string()});
  if (!encoded || encoded->status != 0) throw std::runtime_error("base64 failed");
  return encoded->output;
}

fs::path foreign_signing_key() {
  const fs::path key = root() / "foreign.key";
  // The key is generated once per root and reused after that. -W creates it without a password,
  // and -f overwrites any partial leftovers.
  if (fs::exists(key)) return key;
  const auto made =
      run_program({"minisign", "-G", "-W", "-f", "-p", (root() / "foreign.pub").string(), "-s", key.string()});
  if (!made || made->status != 0) throw std::runtime_error("minisign -G failed");
  return key;
}

Release make_release(std::string_view name, std::string_view version) {
  const fs::path stage = root() / ("stage-" + std::string(name));
  const fs::path app = stage / "Quelto.app";
  // The stage is cleared first, so files from an earlier build of the same name never reach the
  // archive.
  fs::remove_all(stage);
  const fs::path exe = app / "Contents" / "MacOS" / "update_check_tests";
  write_file(exe, "#!/bin/sh\necho quelto " + std::string(version) + "\n");
  // 0755, so the script can be run.
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  write_file(app / "Contents" / "Info.plist", info_plist("update_check_tests", version));
  write_file(app / "Contents" / "Resources" / "release.txt", "release " + std::string(version) + "\n");
  Release release;
  release.path = "/archives/" + std::string(name) + ".tar.gz";
  release.archive = served_dir() / "archives" / (std::string(name) + ".tar.gz");
  release.staged = app;
  fs::create_directories(release.archive.parent_path());
  // Owner and group are stored as numeric 0, so the archive does not carry the runner's user.
  const auto packed = run_program({"tar", "-czf", release.archive.string(), "--owner=0", "--group=0", "--numeric-owner",
                                   "-C", stage.string(), "Quelto.app"});
  if (!packed || packed->status != 0) throw std::runtime_error("tar failed");
  return release;
}

// ---- observations

Tree snapshot(const fs::path& folder) {
  Tree tree;
  auto describe = [&](const fs::path& path, const std::string& key) {
    const auto st = fs::symlink_status(path);
    char mode[8];
    // Only the permission bits are kept, printed in octal: 0755 becomes "755".
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.permissions()) & 07777);
    switch (st.type()) {
      case fs::file_type::directory:
        tree[key] = std::string("dir ") + mode;
        break;
      case fs::file_type::regular:
        // A regular file's value includes its full contents, so comparing trees compares bytes.
        tree[key] = std::string("file ") + mode + " " + read_file(path);
        break;
      case fs::file_type::symlink:
        // symlink_status is used, so links are recorded by their target and never followed.
        tree[key] = "link " + fs::read_symlink(path).string();
        break;
      default:
        tree[key] = "other";
    }
  };
  // A missing folder gives an empty tree.
  if (!fs::exists(fs::symlink_status(folder))) return tree;
  describe(folder, ".");
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    describe(entry.path(), fs::relative(entry.path(), folder).string());
  return tree;
}

std::vector<std::string> update_log() {
  // Lines look like "<unix seconds> 0.1.4 <message>", and only the message is kept. A line in
  // another form, or one whose time is 600 seconds or more from now, is kept with an "unexpected
  // line format: " prefix so that comparisons fail and show it.
  static const std::regex line_format(R"(^([0-9]+) 0\.1\.4 (.*)$)");
  std::vector<std::string> messages;
  std::istringstream lines(read_file(log_file()));
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, line_format) && std::abs(std::stoll(m[1].str()) - now) < 600)
      messages.push_back(m[2].str());
    else
      messages.push_back("unexpected line format: " + line);
  }
  return messages;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested first, and tested once more after the last sleep, so a condition that
  // turns true late still succeeds. Polling happens every 10 ms.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// ---- the app

std::unique_ptr<testing_support::HeadlessApp> start_app() {
  return std::make_unique<testing_support::HeadlessApp>(quelto_lib::configure_builder(), quelto_lib::build_context(),
                                                        quelto_lib::on_run_event);
}

bool wait_for_check(testing_support::HeadlessApp& app, std::chrono::milliseconds timeout) {
  auto& updates = quelto_lib::updates_state(app.handle());
  return wait_until(
      [&] {
        const auto status = updates.status.lock();
        // The check counts as finished when a version is ready, or when no check is running and at
        // least one has completed. The lock is taken anew on every poll.
        return status->ready_version.has_value() || (!status->in_progress && status->last_checked.has_value());
      },
      timeout);
}

std::optional<PageAnswer> page_call(testing_support::HeadlessApp& app, std::string command,
                                    std::chrono::milliseconds timeout) {
  auto answer = app.backend().invoke(
      shell::InvokeRequest{std::move(command), "main", "main", "https://localhost", nlohmann::json::object()}, timeout);
  if (!answer) return std::nullopt;
  // parse is called with exceptions disabled, so an answer that is not JSON becomes a discarded
  // value instead of throwing.
  return PageAnswer{answer->first, nlohmann::json::parse(answer->second, nullptr, false)};
}

std::vector<std::string> calls_starting(testing_support::HeadlessApp& app, std::string_view prefix) {
  std::vector<std::string> out;
  // Keeps each recorded backend call whose text starts with `prefix`, in recorded order.
  for (auto& call : app.backend().calls())
    if (call.starts_with(prefix)) out.push_back(call);
  return out;
}

}  // namespace uc
