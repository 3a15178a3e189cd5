// The updater's HTTP client against a real HTTPS server on loopback (test_https_server.py).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"
#include "updater/http_client.hpp"
#include "updater/updater.hpp"

// The test's environment, handed to every spawned child, so the `no_proxy` settings and the
// server-path override reach them too.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using updater::HttpClient;
using updater::HttpOptions;
using updater::HttpResponse;
using Result = core::Result<HttpResponse>;

// Upper bound on waiting for any one request. `finish` turns an overrun into an error result, so a
// hung request fails the test instead of hanging it.
constexpr auto kWaitLimit = 60s;

// Copies the bytes one for one into a string, for comparing bodies and reading the server's hex
// digests.
std::string text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Lowercase hex of the SHA-256, high nibble before low, so byte 0xa3 becomes "a3". Needs
// `sodium_init`, done in `SetUpTestSuite`. It is compared with the `.sha256` response text as is,
// so those bodies must be exactly the 64 hex characters.
std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// Builds a null-terminated argv that points into `args`, which outlives the call. `posix_spawnp`
// looks `argv[0]` up in PATH. Returns -1 if the child could not be started.
pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Runs a program quietly; its exit code, or -1.
int run(const std::vector<std::string>& args) {
  // The child's stdout and stderr go to /dev/null and stdin is inherited. A child ended by a
  // signal also yields -1.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = spawn(args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A TCP port on loopback where nothing listens.
int closed_port() {
  // Binding to port 0 lets the kernel pick a free port, and `getsockname` reads which one it
  // chose. Closing the socket leaves that port with no listener, so connecting to it is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The Python server with a throwaway certificate, shared by all tests of this file.
class HttpsServer {
 public:
  bool start() {
    char dir_template[] = "/tmp/quelto-http-test-XXXXXX";
    if (!mkdtemp(dir_template)) return false;
    dir_ = dir_template;
    cert_ = (dir_ / "cert.pem").string();
    auto key = (dir_ / "key.pem").string();
    if (run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out", cert_}) != 0)
      return false;

    // An absolute script path from the environment wins. Otherwise the script is taken from beside
    // this source file, as `__FILE__` names it at compile time.
    const char* override_path = std::getenv("QUELTO_TEST_HTTPS_SERVER");
    auto script = override_path ? std::filesystem::path(override_path)
                                : std::filesystem::path(__FILE__).parent_path() / "test_https_server.py";
    int to_server[2], from_server[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. `dup2` onto 0 and 1 clears that
    // flag on the copies the server actually uses.
    if (pipe2(to_server, O_CLOEXEC) != 0 || pipe2(from_server, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_server[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_server[1], 1);
    // On failure `pid_` is -1, the read loop below is skipped, and `start` returns false.
    pid_ = spawn({"python3", script.string(), "--cert", cert_, "--key", key}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_server[0]);
    ::close(from_server[1]);
    // The write end of the server's stdin is kept open for the server's whole life; `stop` closes
    // it to end the server.
    stdin_ = to_server[1];

    // First line: "port <https> <silent>".
    std::string line;
    char c = 0;
    // Reads one byte at a time up to the newline. Each byte waits at most 20 s, and end of file or
    // a read error also ends the line.
    pollfd p{from_server[0], POLLIN, 0};
    while (pid_ > 0 && ::poll(&p, 1, 20000) == 1 && ::read(from_server[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(from_server[0]);
    // Both numbers are required: "port 40123 40124" sets `port_` to 40123 and `silent_port_` to
    // 40124.
    return std::sscanf(line.c_str(), "port %d %d", &port_, &silent_port_) == 2;
  }

  void stop() {
    if (stdin_ >= 0) ::close(stdin_);  // the server exits when its input closes
    stdin_ = -1;
    if (pid_ > 0) {
      int status = 0;
      // Polls for the exit up to 50 times, 100 ms apart, about 5 s in all. A server still running
      // after that is killed and reaped.
      for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
    std::error_code ec;
    // Removes the certificate and key with the folder; a failure is ignored through `ec`.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // Uses the IP rather than "localhost", which the certificate also covers.
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  int silent_port() const { return silent_port_; }
  const std::string& cert() const { return cert_; }

 private:
  std::filesystem::path dir_;
  std::string cert_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  int silent_port_ = 0;
};

// Created in `SetUpTestSuite` and deleted in `TearDownTestSuite`; every test of the suite uses
// this one server.
HttpsServer* server = nullptr;

// Runs `get` on the runtime; the future is ready when the request completes.
constexpr std::size_t kNoCapHere = std::size_t{1} << 30;

// The `get` coroutine is created here with the moved arguments, then wrapped in a captureless
// coroutine lambda. Captures would live in the temporary closure, which dies before the coroutine
// runs, whereas parameters live in the coroutine frame. The shared promise lives as long as that
// frame.
std::future<Result> start_get(runtime::Runtime& rt, HttpClient& client, std::string url, std::string accept = "*/*",
                              std::size_t max_body = kNoCapHere) {
  auto done = std::make_shared<std::promise<Result>>();
  auto future = done->get_future();
  rt.spawn([](asio::awaitable<Result> request, std::shared_ptr<std::promise<Result>> done) -> asio::awaitable<void> {
    done->set_value(co_await std::move(request));
  }(client.get(std::move(url), std::move(accept), max_body), done));
  return future;
}

Result finish(std::future<Result>& future) {
  // `get` is called only once the future is ready, so a late answer never blocks the test.
  if (future.wait_for(kWaitLimit) != std::future_status::ready) return core::error("test: no answer in time");
  return future.get();
}

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A fatal assertion here only returns from `SetUpTestSuite`; gtest then fails the suite's
    // tests.
    ASSERT_GE(sodium_init(), 0);
    // A proxy from the environment must not see loopback traffic.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    // The proxy variables are set before the server is spawned, so the child inherits them as
    // well.
    server = new HttpsServer;
    ASSERT_TRUE(server->start()) << "the test HTTPS server did not start";
  }
  static void TearDownTestSuite() {
    server->stop();
    delete server;
    server = nullptr;
  }

  // Trusts only the throwaway certificate. The default stall timeout of 600 s is far beyond
  // `kWaitLimit`, so only cases that pass a short stall can reach it.
  HttpOptions options(std::chrono::seconds stall = 600s) const {
    HttpOptions o;
    o.user_agent = "quelto-updater/0.1.4";
    o.ca_file = server->cert();
    o.stall_timeout = stall;
    return o;
  }

  // A fresh client per call, destroyed only after its request has completed.
  Result fetch(const std::string& path, const std::string& accept = "*/*") {
    HttpClient client(rt_.io(), options());
    auto future = start_get(rt_, client, server->url(path), accept);
    return finish(future);
  }

  // Two workers for the tests that use the fixture; the stall test builds its own runtime with
  // one.
  runtime::Runtime rt_{2};
};

TEST_F(HttpClientTest, ResponsesOfEveryStatusComeBackWhole) {
  struct Case {
    std::string path;
    std::string accept;
    long status;
    std::string body;
  };
  // The `/headers` case also checks the User-Agent set in `options`.
  const Case cases[] = {
      {"/json", "application/json", 200, R"({"version": "1.2.0", "notes": "fixes"})"},
      // One Accept header, our User-Agent, and no compression asked for: the body is a gzip archive as is.
      {"/headers", "application/octet-stream", 200,
       "Accept=application/octet-stream\nUser-Agent=quelto-updater/0.1.4\nAccept-Encoding=-\n"},
      {"/status/204", "*/*", 204, ""},
      {"/status/404", "*/*", 404, ""},
      {"/missing", "*/*", 404, "not found"},
      {"/redirect/10", "*/*", 200, "done"},
      // Offered HTTP/2 as well, the client asks in HTTP/1.1.
      {"/alpn", "*/*", 200, "http/1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = fetch(c.path, c.accept);
    // An `ASSERT` stops at the first failing case, so `response->` below is never read from an
    // error.
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(text(response->body), c.body);
  }
}

TEST_F(HttpClientTest, LargeBodyArrivesIntactInOneReservedBuffer) {
  // Not a power of two, so a buffer grown by doubling cannot match the size by chance.
  const std::string size = std::to_string(64 * 1024 * 1024 + 12345);
  auto body = fetch("/blob/" + size, "application/octet-stream");
  auto hash = fetch("/blob/" + size + ".sha256");
  ASSERT_TRUE(body.has_value()) << body.error();
  ASSERT_TRUE(hash.has_value()) << hash.error();
  EXPECT_EQ(body->status, 200);
  ASSERT_EQ(body->body.size(), 64u * 1024 * 1024 + 12345);
  // Capacity equals size only if the buffer was reserved once from Content-Length and never grown.
  EXPECT_EQ(body->body.capacity(), body->body.size()) << "the buffer was not reserved from Content-Length";
  EXPECT_EQ(sha256_hex(body->body), text(hash->body));
}

TEST_F(HttpClientTest, FailuresAreNamedByPhase) {
  struct Case {
    std::string url;
    std::string error;  // before " for url (<url>)"
    // An untrusted case clears `ca_file`, so the self-signed certificate fails verification.
    bool trusted = true;
    std::chrono::seconds stall = 600s;
  };
  const std::string refused = "https://127.0.0.1:" + std::to_string(closed_port()) + "/x";
  const std::string silent = "https://127.0.0.1:" + std::to_string(server->silent_port()) + "/x";
  // Each expected string is the prefix before " for url (<url>)", which the loop appends.
  const Case cases[] = {
      {server->url("/redirect/11"), "error following redirect"},
      {server->url("/to-ftp"), "error following redirect"},
      // An https request never continues over plain http.
      {server->url("/to-http"), "error following redirect"},
      {refused, "error sending request"},
      {server->url("/json"), "error sending request", false},
      {silent, "error sending request", true, 2s},
      {server->url("/stall"), "error sending request", true, 2s},
      {server->url("/stall-body"), "request or response body error", true, 2s},
      {server->url("/truncated"), "request or response body error"},
      {"ftp://127.0.0.1/x", "builder error"},
      {"file:///etc/passwd", "builder error"},
      {"not a url", "builder error"},
      {"https://", "builder error"},
  };
  // All at once: the stalls then cost their timeout only once.
  std::vector<std::unique_ptr<HttpClient>> clients;
  std::vector<std::future<Result>> futures;
  for (const auto& c : cases) {
    auto o = options(c.stall);
    if (!c.trusted) o.ca_file.clear();
    // One client per case, since trust and stall differ. The vector keeps every client alive until
    // all futures are read.
    clients.push_back(std::make_unique<HttpClient>(rt_.io(), o));
    futures.push_back(start_get(rt_, *clients.back(), c.url));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].url);
    auto result = finish(futures[i]);
    // The streamed `result->status` is evaluated only when the assertion fails, which means a
    // value is present.
    ASSERT_FALSE(result.has_value()) << "status " << result->status;
    EXPECT_EQ(result.error(), cases[i].error + " for url (" + cases[i].url + ")");
  }
}

// A body may not grow past its cap, whatever the server claims or sends; a claimed length is never reserved
// beyond it.
TEST_F(HttpClientTest, BodiesStopAtTheirCap) {
  // 1 << 20 is 1048576, the number quoted in the expected error text.
  constexpr std::size_t kCap = 1 << 20;
  struct Case {
    std::string path;
    bool fits;
  } cases[] = {
      {"/blob/1048576", true},           // exactly the cap
      {"/blob/1048577", false},          // one byte more, announced
      {"/claims/1099511627776", false},  // 1 TiB claimed, 1000 bytes sent
      {"/endless", false},               // no length, never ends
  };
  HttpClient client(rt_.io(), options());
  std::vector<std::future<Result>> futures;
  // All four requests run at once on one shared client.
  for (const auto& c : cases) futures.push_back(start_get(rt_, client, server->url(c.path), "*/*", kCap));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].path);
    auto result = finish(futures[i]);
    if (cases[i].fits) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->body.size(), kCap);
      // For the fitting body, the reservation from Content-Length equals the cap exactly.
      EXPECT_EQ(result->body.capacity(), kCap);
    } else {
      ASSERT_FALSE(result.has_value()) << "status " << result->status << ", " << result->body.size() << " bytes";
      EXPECT_EQ(result.error(), "response body larger than 1048576 bytes for url (" + server->url(cases[i].path) + ")");
    }
  }
  // The client stays usable.
  auto after = start_get(rt_, client, server->url("/json"), "*/*", kCap);
  auto json = finish(after);
  ASSERT_TRUE(json.has_value()) << json.error();
  EXPECT_EQ(json->status, 200);
}

// The updater's two caps: the archive's from its settings (a build setting), the feed's fixed at 1 MiB.
TEST_F(HttpClientTest, UpdaterDownloadsStopAtTheirCaps) {
  // The archive default is 1 << 30 and the feed cap is 1 << 20.
  EXPECT_EQ(updater::UpdaterSettings{}.max_archive_bytes, std::size_t{1} << 30);
  EXPECT_EQ(updater::kMaxFeedBytes, std::size_t{1} << 20);
  updater::UpdaterSettings settings;
  // A 4096-byte archive cap makes the over-cap cases cheap to serve.
  settings.max_archive_bytes = 4096;
  const updater::Updater small(settings, "/nonexistent/Q.app", std::make_shared<HttpClient>(rt_.io(), options()), {});
  // Same pattern as `start_get`, for `download_update`'s result type.
  auto download = [&](const std::string& path) {
    auto done = std::make_shared<std::promise<core::Result<std::vector<std::uint8_t>>>>();
    auto future = done->get_future();
    updater::UpdateRelease release;
    release.download_url = server->url(path);
    // `small` is taken by reference. It outlives the coroutine because each call waits for the
    // future before returning.
    rt_.spawn([](const updater::Updater& u, updater::UpdateRelease r, auto done) -> asio::awaitable<void> {
      done->set_value(co_await u.download_update(r));
    }(small, std::move(release), done));
    EXPECT_EQ(future.wait_for(kWaitLimit), std::future_status::ready);
    return future.get();
  };
  auto fits = download("/blob/4096");
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->size(), 4096u);
  // An announced overrun, a false huge claim, and an endless body; each must hit the 4096-byte
  // cap.
  for (const std::string path : {"/blob/4097", "/claims/1099511627776", "/endless"}) {
    SCOPED_TRACE(path);
    auto over = download(path);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "response body larger than 4096 bytes for url (" + server->url(path) + ")");
  }
}

TEST_F(HttpClientTest, ManyRequestsAtOnceAllComplete) {
  const std::string path = "/blob/1048576";
  auto expected = fetch(path + ".sha256");
  ASSERT_TRUE(expected.has_value()) << expected.error();
  HttpClient client(rt_.io(), options());
  std::vector<std::future<Result>> futures;
  // Twenty concurrent 1 MiB downloads on one client, each checked against the single expected
  // digest.
  for (int i = 0; i < 20; ++i) futures.push_back(start_get(rt_, client, server->url(path)));
  for (auto& future : futures) {
    auto response = finish(future);
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(sha256_hex(response->body), text(expected->body));
  }
}

// One worker: if a waiting request held it, the timer below could never fire. Destroying the
// client then ends the request with an error.
TEST_F(HttpClientTest, StalledRequestHoldsNoWorkerAndEndsWithTheClient) {
  // One worker only, so a request that blocked it would also block the timer.
  runtime::Runtime rt(1);
  HttpOptions o;
  o.ca_file = server->cert();
  auto client = std::make_unique<HttpClient>(rt.io(), o);
  const std::string url = server->url("/stall");
  auto request = start_get(rt, *client, url);

  std::promise<void> ticked;
  // `ticked` is passed by reference and outlives the coroutine, since the test waits on its future
  // below.
  rt.spawn([](asio::io_context& io, std::promise<void>& ticked) -> asio::awaitable<void> {
    asio::steady_timer timer(io, 300ms);
    co_await timer.async_wait(asio::use_awaitable);
    ticked.set_value();
  }(rt.io(), ticked));
  // The timer fired, so the worker was free while the request stalled.
  ASSERT_EQ(ticked.get_future().wait_for(10s), std::future_status::ready);
  // The stalled request is still pending at this point.
  EXPECT_EQ(request.wait_for(0s), std::future_status::timeout);

  // The request's only way to finish now is the client's destruction.
  client.reset();
  ASSERT_EQ(request.wait_for(10s), std::future_status::ready);
  auto result = request.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "error sending request for url (" + url + ")");
}

// A client destroyed after its runtime stopped, with a request in flight, frees everything (ASan).
TEST_F(HttpClientTest, ClientDestroyedAfterItsRuntimeStoppedLeaksNothing) {
  // Held by pointer so it can be destroyed before the future is inspected.
  auto rt = std::make_unique<runtime::Runtime>(1);
  HttpOptions o;
  o.ca_file = server->cert();
  auto client = std::make_unique<HttpClient>(rt->io(), o);
  auto request = start_get(*rt, *client, server->url("/stall"));
  // Gives the request time to connect and start waiting on `/stall`.
  std::this_thread::sleep_for(300ms);
  // Stop, then drop the client, then drop the runtime, with the request still in flight.
  rt->stop();
  client.reset();
  rt.reset();
  // Its coroutine was dropped with the io_context, never resumed.
  ASSERT_EQ(request.wait_for(0s), std::future_status::ready);
  EXPECT_THROW(request.get(), std::future_error);
}

TEST(ReasonPhrase, NamesRegisteredCodes) {
  // 299, 0 and 1000 have no registered phrase and map to the placeholder.
  const std::pair<long, std::string_view> cases[] = {
      {200, "OK"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {404, "Not Found"},
      {418, "I'm a teapot"},
      {429, "Too Many Requests"},
      {503, "Service Unavailable"},
      {299, "<unknown status code>"},
      {0, "<unknown status code>"},
      {1000, "<unknown status code>"},
  };
  for (auto [status, phrase] : cases) EXPECT_EQ(updater::reason_phrase(status), phrase) << status;
}

}  // namespace
