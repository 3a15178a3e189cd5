// The single-instance socket: path, hand-off messages, a serving instance fed by plain client
// sockets and hostile ones, stale and foreign socket files, and a real second launch.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "headless_app.hpp"
#include "manifest/context.hpp"
#include "single_instance/handoff.hpp"
#include "single_instance/local_socket.hpp"
#include "single_instance/single_instance_plugin.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using single_instance::Handoff;
using single_instance::SingleInstancePlugin;
using testing_support::HeadlessApp;

// A literal with its NUL bytes kept.
template <std::size_t N>
std::string bytes(const char (&text)[N]) {
  // N counts the literal's terminating NUL, so N - 1 keeps every byte before it, including
  // embedded NULs that a const char* constructor would stop at; bytes("a\0b") gives three bytes.
  return std::string(text, N - 1);
}

// A bundle identifier no other test or test process uses.
std::string unique_bundle_identifier() {
  // One counter per test process, combined with the pid, so identifiers differ between calls and
  // between parallel test processes, and their socket paths never collide.
  static std::atomic<int> counter{0};
  return "app.quelto.si-test." + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Starts from the program's own context and overrides only the bundle identifier, which decides
// the socket path.
shell::AppContext context_for(const std::string& bundle_identifier) {
  shell::AppContext context = quelto_lib::build_context();
  context.config.bundle_identifier = bundle_identifier;
  return context;
}

// Hand-offs as the callback saw them, and whether it ran on a runtime worker.
struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Handoff> received;
  // Starts true and is only ever and-ed, so a single call off a worker thread leaves it false for
  // good.
  bool all_on_workers = true;

  // The lambda captures this, so the Inbox must outlive whatever holds the callback; ServingApp
  // declares inbox first and resets the app in its destructor.
  SingleInstancePlugin::Callback callback() {
    return [this](const shell::AppHandle& app, std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mutex);
      all_on_workers = all_on_workers && app.runtime().is_worker_thread();
      received.push_back({std::move(cwd), std::move(args)});
      // notify_all wakes wait_for, which rechecks the count under the mutex.
      cv.notify_all();
    };
  }
  // Returns false if fewer than count hand-offs arrived within timeout; the predicate form also
  // covers hand-offs that came in before the wait began.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return received.size() >= count; });
  }
  // Copies under the lock, so callers compare a stable vector while the callback may still append.
  std::vector<Handoff> snapshot() {
    std::lock_guard lock(mutex);
    return received;
  }
};

// An app on the headless backend with the plugin, under its own socket path.
struct ServingApp {
  // path is computed from bundle_identifier in the initializer list, which works only because
  // bundle_identifier is declared before path.
  explicit ServingApp(single_instance::ServeLimits limits = {}, std::string id = unique_bundle_identifier())
      : bundle_identifier(std::move(id)), path(single_instance::socket_path_for(bundle_identifier)) {
    // The test keeps its own pointer to the plugin so it can ask is_serving after the app owns it.
    plugin = std::make_shared<SingleInstancePlugin>(inbox.callback(), limits);
    shell::Builder builder;
    builder.add_plugin(std::string(SingleInstancePlugin::kName), plugin);
    app.emplace(std::move(builder), context_for(bundle_identifier));
  }
  ~ServingApp() {
    // The app goes first so serving stops, then any file still at the path is removed for the next
    // test.
    app.reset();
    ::unlink(path.c_str());
  }

  Inbox inbox;
  std::string bundle_identifier;
  std::string path;
  std::shared_ptr<SingleInstancePlugin> plugin;
  std::optional<HeadlessApp> app;
};

// Returns a connected descriptor, or -1 with the errno from connect; close could overwrite errno,
// hence the save and restore.
int connect_client(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr{} zero-fills sun_path, so the copied path stays NUL-terminated as long as it is shorter
  // than the field.
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Connects, writes `message` and closes; gives the connect errno, 0 on success.
int send_raw(const std::string& path, std::string_view message) {
  const int fd = connect_client(path);
  // The caller sees ENOENT when no file is at the path and ECONNREFUSED when nobody listens; later
  // tests compare against both.
  if (fd < 0) return errno;
  while (!message.empty()) {
    // MSG_NOSIGNAL turns a peer that closes early, such as a server dropping an oversized message,
    // into an error return instead of SIGPIPE ending the test process.
    const ssize_t n = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    // A failed or zero-byte send ends the loop quietly; only the connect outcome is reported.
    if (n <= 0) break;
    message.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return 0;
}

// Polls instead of blocking so a hung child is killed after timeout; gives the exit code only for
// a normal exit, nullopt for timeout or death by signal.
std::optional<int> wait_for_child(pid_t pid, std::chrono::milliseconds timeout = 15s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

// The cases show the mapping: each dot or dash becomes one underscore ("a-.b" gives "a__b"), then
// "_si.sock" is appended under /tmp.
TEST(SingleInstance, SocketPathForBundleIdentifier) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"app.quelto.desktop", "/tmp/app_quelto_desktop_si.sock"},
      {"com.example.my-app", "/tmp/com_example_my_app_si.sock"},
      {"a-.b", "/tmp/a__b_si.sock"},
      {"plain", "/tmp/plain_si.sock"},
  };
  for (const auto& [id, path] : cases) EXPECT_EQ(single_instance::socket_path_for(id), path) << id;
}

// The message is cwd, two NULs, then the arguments joined by single NULs, so a final empty
// argument leaves a trailing NUL ("p", "" gives "p\0").
TEST(SingleInstance, BuildingHandoffs) {
  using Args = std::vector<std::string>;
  struct Case {
    std::string cwd;
    Args args;
    std::string message;
  };
  const Case cases[] = {
      {"/home/u", {"/usr/bin/quelto", "--flag", "two words"}, bytes("/home/u\0\0/usr/bin/quelto\0--flag\0two words")},
      {"", {"/usr/bin/quelto"}, bytes("\0\0/usr/bin/quelto")},
      {"/d", {"p", ""}, bytes("/d\0\0p\0")},
      // Ill-formed sequences become U+FFFD, one per maximal subpart.
      {"/tmp/\xFF",
       {"a\xC3", "\xE2\x82"},
       "/tmp/\xEF\xBF\xBD" + bytes("\0\0") + "a\xEF\xBF\xBD" + bytes("\0") + "\xEF\xBF\xBD"},
      {"/caf\xC3\xA9", {"\xF0\x9F\x98\x80"}, "/caf\xC3\xA9" + bytes("\0\0") + "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    const std::string message = single_instance::build_handoff(c.cwd, c.args);
    EXPECT_EQ(message, c.message) << c.cwd;
    // Only the case with an ill-formed cwd skips the round trip, because replacement changed its
    // bytes and parsing returns the replaced text, not the input.
    if (c.cwd.find('\xFF') == std::string::npos) {
      EXPECT_EQ(single_instance::parse_handoff(message), (Handoff{c.cwd, c.args})) << c.cwd;
    }
  }
}

TEST(SingleInstance, ParsingHandoffs) {
  using Args = std::vector<std::string>;
  // The first double NUL separates cwd from arguments; with no double NUL the whole message yields
  // an empty cwd and no arguments.
  const std::pair<std::string, Handoff> cases[] = {
      {bytes("/w\0\0prog\0-x\0with space"), {"/w", {"prog", "-x", "with space"}}},
      {bytes("\0\0prog"), {"", {"prog"}}},
      {bytes("/w\0\0"), {"/w", Args{}}},
      {bytes("/w\0\0a\0\0b"), {"/w", {"a", "", "b"}}},  // the first pair splits, later ones are empty arguments
      {bytes("/w\0prog\0x"), {"", Args{}}},             // no pair: both empty
      {"", {"", Args{}}},
  };
  for (const auto& [message, expected] : cases) EXPECT_EQ(single_instance::parse_handoff(message), expected);
  // Unlike building, parsing rejects ill-formed UTF-8 outright and returns an empty result instead
  // of substituting characters.
  EXPECT_FALSE(single_instance::parse_handoff(bytes("/w\0\0\xFF")));
  EXPECT_FALSE(single_instance::parse_handoff(bytes("/\xED\xA0\x80\0\0p")));  // a surrogate
}

// Checks the socket file's type, its 0600 mode and owner, in-order delivery of two hand-offs on
// worker threads, and removal of the file on exit.
TEST(SingleInstance, RunningInstanceReceivesHandoffsOnAWorker) {
  ServingApp serving;
  ASSERT_TRUE(serving.plugin->is_serving());

  struct stat st {};
  ASSERT_EQ(::lstat(serving.path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // 07777 drops the file-type bits and keeps permissions plus setuid, setgid and sticky, so
  // exactly owner read and write must remain.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // Spaces and a trailing empty argument check that arguments come back byte for byte.
  const std::vector<std::string> args{"/opt/quelto", "--open", "a file.txt", ""};
  ASSERT_EQ(send_raw(serving.path, single_instance::build_handoff("/home/me/work dir", args)), 0);
  ASSERT_EQ(send_raw(serving.path, single_instance::build_handoff("", {"/opt/quelto"})), 0);
  // A finished send_raw does not mean delivered, so both hand-offs are awaited before comparing.
  ASSERT_TRUE(serving.inbox.wait_for(2));
  EXPECT_EQ(serving.inbox.snapshot(), (std::vector<Handoff>{{"/home/me/work dir", args}, {"", {"/opt/quelto"}}}));
  EXPECT_TRUE(serving.inbox.all_on_workers);

  EXPECT_EQ(serving.app->exit(0), 0);
  // symlink_status checks the directory entry itself, so any file left at the path, even a
  // dangling link, would count.
  EXPECT_FALSE(fs::exists(fs::symlink_status(serving.path)));
  EXPECT_FALSE(serving.plugin->is_serving());
  // ENOENT rather than ECONNREFUSED shows the file is gone, not merely unattended.
  EXPECT_EQ(send_raw(serving.path, "late"), ENOENT);
}

TEST(SingleInstance, HostileClientsLeaveItServing) {
  // A short read deadline keeps the idle and stalled clients brief; 64 KiB is the largest message
  // accepted.
  ServingApp serving({.read_deadline = 300ms, .max_message = 64 * 1024});
  ASSERT_TRUE(serving.plugin->is_serving());

  // An idle client first: it holds the queue only until its deadline.
  const int idle = connect_client(serving.path);
  ASSERT_GE(idle, 0);
  const int stalled = connect_client(serving.path);
  ASSERT_GE(stalled, 0);
  // A partial message with no close: it must be dropped at the deadline without yielding a
  // hand-off.
  ASSERT_EQ(::send(stalled, "/half", 5, MSG_NOSIGNAL), 5);

  // A fixed seed makes the noise identical on every run.
  std::mt19937 random(7);
  for (int i = 0; i < 20; ++i) {
    std::string noise(1 + random() % 4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    // With one byte guaranteed bad, every noise message must be rejected, so none reaches the
    // inbox.
    noise[random() % noise.size()] = '\xFF';  // never valid UTF-8
    ASSERT_EQ(send_raw(serving.path, noise), 0);
  }
  ASSERT_EQ(send_raw(serving.path, bytes("/ok\0\0prog\0\xC3(")), 0);                      // invalid UTF-8
  // The server may close while the client is still writing; send_raw absorbs that and still
  // reports 0.
  ASSERT_EQ(send_raw(serving.path, bytes("/big\0\0") + std::string(70 * 1024, 'a')), 0);  // too large
  ASSERT_EQ(send_raw(serving.path, single_instance::build_handoff("/after", {"prog", "last"})), 0);

  ASSERT_TRUE(serving.inbox.wait_for(1));
  // wait_for(1) returns on the first hand-off, so this pause gives any wrongly accepted message
  // time to show up before the snapshot.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(serving.inbox.snapshot(), (std::vector<Handoff>{{"/after", {"prog", "last"}}}));
  ::close(idle);
  ::close(stalled);

  // Rapid connections from several clients at once: every hand-off arrives.
  std::vector<std::thread> clients;
  // Four threads of 50 sends each, numbered 0 to 199 by t * 50 + i, so each number is sent exactly
  // once.
  std::atomic<int> refused{0};
  for (int t = 0; t < 4; ++t)
    clients.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(t * 50 + i);
        if (send_raw(serving.path, single_instance::build_handoff("/rapid", {"prog", n})) != 0) ++refused;
      }
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(refused, 0);
  // 201 is the earlier "/after" hand-off plus the 200 rapid ones.
  ASSERT_TRUE(serving.inbox.wait_for(201, 30s));
  std::set<std::string> numbers;
  for (const auto& h : serving.inbox.snapshot())
    if (h.cwd == "/rapid" && h.args.size() == 2) numbers.insert(h.args[1]);
  // The set drops duplicates, so 200 distinct numbers proves none was lost.
  EXPECT_EQ(numbers.size(), 200u);
}

// Both a stale socket and a regular file at the path must be replaced by a fresh 0600 socket the
// plugin serves on.
TEST(SingleInstance, LeftoverFileAtThePathIsReplaced) {
  for (const bool leftover_socket : {true, false}) {
    SCOPED_TRACE(leftover_socket ? "socket nobody accepts on" : "plain file");
    const std::string id = unique_bundle_identifier();
    const std::string path = single_instance::socket_path_for(id);
    if (leftover_socket) {
      // What a crash leaves: a bound socket whose owner is gone.
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path, path.data(), path.size());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      // Binding without listening and then closing leaves a socket file on disk that no process
      // accepts on.
      ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
      ::close(fd);
      // ECONNREFUSED confirms the leftover is a socket with no listener.
      ASSERT_EQ(send_raw(path, "x"), ECONNREFUSED);
    } else {
      // The temporary stream writes and closes at the end of this statement.
      std::ofstream(path) << "left behind";
    }
    struct stat before {};
    // The file must exist beforehand, so the later checks show it was replaced.
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);

    // The same identifier gives the same path as the leftover.
    ServingApp serving({}, id);
    ASSERT_TRUE(serving.plugin->is_serving());
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_TRUE(S_ISSOCK(after.st_mode));
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    ASSERT_EQ(send_raw(path, single_instance::build_handoff("/c", {"p"})), 0);
    ASSERT_TRUE(serving.inbox.wait_for(1));
  }
}

// The too-long identifier yields a path longer than sun_path can hold; the app must still come up,
// just without serving.
TEST(SingleInstance, WithoutTheSocketItStartsWithoutHandoffs) {
  // A path the socket cannot live at, and one where listening fails (a directory is in the way).
  const std::string too_long = "app.quelto." + std::string(120, 'x');
  ServingApp unusable({}, too_long);
  EXPECT_FALSE(unusable.plugin->is_serving());

  const std::string id = unique_bundle_identifier();
  const std::string path = single_instance::socket_path_for(id);
  // A directory at the socket path blocks listening.
  ASSERT_TRUE(fs::create_directory(path));
  {
    ServingApp blocked({}, id);
    EXPECT_FALSE(blocked.plugin->is_serving());
    // Even without the socket, the app exits normally with 0.
    EXPECT_EQ(blocked.app->exit(0), 0);
  }
  // The directory is left in place, unlike the leftover files the previous test replaces.
  EXPECT_TRUE(fs::is_directory(path));
  fs::remove(path);
}

TEST(SingleInstance, SecondLaunchHandsOffAndExitsWithZero) {
  const std::string id = unique_bundle_identifier();
  const fs::path cwd = fs::temp_directory_path() / ("si-cwd-" + id);
  fs::create_directories(cwd);

  // The second launch is forked before any thread exists and waits for the first to serve.
  Inbox unused;
  // The second app's builder and context are made in the parent, so the child only has to start
  // it.
  shell::Builder second;
  second.backend(std::make_unique<headless::HeadlessBackend>());
  second.add_plugin(std::string(SingleInstancePlugin::kName),
                    std::make_shared<SingleInstancePlugin>(unused.callback()));
  shell::AppContext second_context = context_for(id);
  // The child blocks reading this pipe until the first instance is serving; the parent then writes
  // one byte.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  // Flushes stdio buffers so output buffered before fork is not written by both processes.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(go[1]);
    char byte;
    // Exit code 20 marks a pipe or chdir failure; the chdir makes the hand-off carry a known cwd.
    if (::read(go[0], &byte, 1) != 1 || ::chdir(cwd.c_str()) != 0) ::_exit(20);
    // A hand-off is expected to end the child with 0 before build_app returns; 21 means an app was
    // built anyway, 22 that building failed.
    auto app = shell::build_app(std::move(second), std::move(second_context));
    ::_exit(app ? 21 : 22);  // reached only when no hand-off happened
  }
  ::close(go[0]);

  // Started only after fork, so the child is a copy without these threads.
  ServingApp first({}, id);
  ASSERT_TRUE(first.plugin->is_serving());
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  EXPECT_EQ(wait_for_child(pid), std::optional<int>(0));

  ASSERT_TRUE(first.inbox.wait_for(1));
  const auto received = first.inbox.snapshot();
  ASSERT_EQ(received.size(), 1u);
  // The received cwd must match the directory the child switched into.
  EXPECT_EQ(received[0].cwd, cwd.string());
  // A forked process shares our command line.
  EXPECT_EQ(received[0].args, single_instance::current_command_line());
  EXPECT_TRUE(fs::exists(fs::symlink_status(first.path)));  // the second launch left the socket alone
  fs::remove_all(cwd);
}

// Another user's side of the socket, reachable only when the tests may switch users.
class SingleInstanceOtherUser : public testing::Test {
 protected:
  static constexpr uid_t kNobody = 65534;
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  }
};

// A socket owned by another user, mode 0777, sits at the path: the launch must not send to it,
// replace it or serve, which shows as exit code 40.
TEST_F(SingleInstanceOtherUser, ForeignListenerGetsNothingAndIsLeftAlone) {
  const std::string id = unique_bundle_identifier();
  const std::string path = single_instance::socket_path_for(id);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Listens as another user and reports whether any byte reached it.
    ::close(ready[0]);
    // setgid comes first: once the uid is dropped the process can no longer change its gid.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(30);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Mode 0777 lets anyone connect, so permissions alone do not stop a hand-off to this listener.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0777) != 0 ||
        ::listen(fd, 8) != 0)
      ::_exit(31);
    // Tells the parent the socket is bound and listening.
    if (::write(ready[1], "r", 1) != 1) ::_exit(32);
    pollfd p{fd, POLLIN, 0};
    // Three seconds with no connection ends the child with 0.
    if (::poll(&p, 1, 3000) != 1) ::_exit(0);  // nobody came
    const int peer = ::accept(fd, nullptr, nullptr);
    char buffer[256];
    ssize_t total = 0, n;
    pollfd q{peer, POLLIN, 0};
    while (::poll(&q, 1, 3000) == 1 && (n = ::read(peer, buffer, sizeof buffer)) > 0) total += n;
    ::_exit(total > 0 ? 1 : 0);
  }
  ::close(ready[1]);
  char byte;
  // Blocks until the other user's listener is ready.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  // Started in a process of its own: a hand-off would end it with code 0.
  const pid_t launch = ::fork();
  ASSERT_GE(launch, 0);
  if (launch == 0) {
    auto plugin = std::make_shared<SingleInstancePlugin>(SingleInstancePlugin::Callback{});
    shell::Builder builder;
    builder.backend(std::make_unique<headless::HeadlessBackend>());
    builder.add_plugin(std::string(SingleInstancePlugin::kName), plugin);
    // Exit codes: 40 app built and not serving, 41 building failed, 42 serving.
    auto app = shell::build_app(std::move(builder), context_for(id));
    ::_exit(!app ? 41 : plugin->is_serving() ? 42 : 40);
  }
  EXPECT_EQ(wait_for_child(launch), std::optional<int>(40));
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  // The file still belongs to the other user, so it was not replaced.
  EXPECT_EQ(st.st_uid, kNobody);
  // 0 from the listener means no byte reached it.
  EXPECT_EQ(wait_for_child(pid), std::optional<int>(0));
  ::unlink(path.c_str());
}

TEST_F(SingleInstanceOtherUser, HandoffsFromAnotherUserAreIgnored) {
  ServingApp serving;
  ASSERT_TRUE(serving.plugin->is_serving());
  // With mode 0666 the other user's connect succeeds, so the server itself must drop that
  // hand-off.
  ASSERT_EQ(::chmod(serving.path.c_str(), 0666), 0);  // as if the mode had been lost
  const std::string message = single_instance::build_handoff("/foreign", {"prog"});
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Drops root before sending, so the server sees another user as the peer.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(30);
    ::_exit(send_raw(serving.path, message) == 0 ? 0 : 31);
  }
  // 0 means the foreign connect succeeded.
  EXPECT_EQ(wait_for_child(pid), std::optional<int>(0));
  ASSERT_EQ(send_raw(serving.path, single_instance::build_handoff("/mine", {"prog"})), 0);
  ASSERT_TRUE(serving.inbox.wait_for(1));
  // Gives a wrongly accepted foreign hand-off time to arrive before the snapshot.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(serving.inbox.snapshot(), (std::vector<Handoff>{{"/mine", {"prog"}}}));
}

}  // namespace
