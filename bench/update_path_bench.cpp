// Times the updater's update path on one archive: download into memory, signature checks, installation,
// and the process's peak RSS over the whole path. Prints one JSON object; bench/update_path.py drives it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "runtime/runtime.hpp"
#include "updater/http_client.hpp"
#include "updater/install.hpp"
#include "updater/minisign.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Install phases, seen through the linker-wrapped calls below (zero when a call did not happen).
struct PhaseClock {
  Clock::time_point syncfs_start{}, syncfs_end{}, exchange_end{};
};
PhaseClock phases;

}  // namespace

// Linked with --wrap: the installer's durability flush and its swap mark the phases of an installation.
extern "C" int __real_syncfs(int fd);
extern "C" int __wrap_syncfs(int fd) {
  phases.syncfs_start = Clock::now();
  const int rc = __real_syncfs(fd);
  phases.syncfs_end = Clock::now();
  return rc;
}
extern "C" int __real_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags);
extern "C" int __wrap_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags) {
  const int rc = __real_renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
  phases.exchange_end = Clock::now();
  return rc;
}

namespace {

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "update_path_bench: %s\n", text.c_str());
  std::exit(1);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The key and signature are handed to the verifier as the base64 of the files' text, as the feed carries them.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = std::uint8_t(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
    for (int shift : {18, 12, 6}) out += kAlphabet[(v >> shift) & 63];
    out += '=';
  }
  return out;
}

// A field of /proc/self/status in bytes (the kernel gives kB).
long long status_bytes(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::atoll(line.c_str() + field.size() + 1) * 1024;
  return -1;
}

struct Args {
  fs::path archive, signature, legacy_signature, public_key, ca_file, bundle;
  std::string url, version;
  bool sync_before_install = true;
};

Args parse_args(int argc, char** argv) {
  std::map<std::string, std::string> named;
  bool no_sync = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--no-sync") {
      no_sync = true;
    } else if (arg.starts_with("--") && i + 1 < argc) {
      named[std::string(arg.substr(2))] = argv[++i];
    } else {
      die("usage: update_path_bench --archive FILE --sig FILE.minisig --legacy-sig FILE.minisig --pub KEY.pub "
          "--url https://... --ca CERT.pem --bundle X.app [--version V] [--no-sync]\n"
          "       update_path_bench --verify-file FILE FILE.minisig KEY.pub [VERSION]");
    }
  }
  auto need = [&](const char* name) {
    auto it = named.find(name);
    if (it == named.end()) die(std::string("missing --") + name);
    return it->second;
  };
  Args a;
  a.archive = need("archive");
  a.signature = need("sig");
  a.legacy_signature = need("legacy-sig");
  a.public_key = need("pub");
  a.url = need("url");
  a.ca_file = need("ca");
  a.bundle = need("bundle");
  a.version = named.contains("version") ? named["version"] : "";
  a.sync_before_install = !no_sync;
  return a;
}

core::Result<updater::HttpResponse> download(const Args& args) {
  runtime::Runtime rt(2);
  rt.start();
  updater::HttpClient client(rt.io(), {.user_agent = "quelto-update-bench", .ca_file = args.ca_file.string()});
  std::promise<core::Result<updater::HttpResponse>> done;
  auto finished = done.get_future();
  asio::co_spawn(
      rt.io(),
      [&]() -> asio::awaitable<void> {
        auto result = co_await client.get(args.url, "application/octet-stream", std::size_t{1} << 40);
        done.set_value(std::move(result));
      },
      asio::detached);
  return finished.get();
}

// A bundle as an installed app would have it; each run starts from a new one.
void make_bundle(const fs::path& bundle) {
  std::error_code ec;
  fs::remove_all(bundle, ec);
  fs::create_directories(bundle / "Contents" / "MacOS", ec);
  if (ec) die("cannot create " + bundle.string() + ": " + ec.message());
  std::ofstream(bundle / "Contents" / "MacOS" / "quelto") << "old version\n";
}

// The signature check timed as minisign's is: a new process that reads the archive from disk into
// memory (where the updater has it) and checks it. Exit status 0 when it verifies.
int verify_file(const fs::path& archive, const fs::path& signature, const fs::path& public_key,
                const std::string& version) {
  std::error_code ec;
  const auto size = fs::file_size(archive, ec);
  if (ec) die("cannot read " + archive.string() + ": " + ec.message());
  // Not zero-filled first: read into fresh memory once, as minisign reads a file it keeps whole.
  const std::unique_ptr<std::uint8_t[]> body(new std::uint8_t[size]);
  std::FILE* in = std::fopen(archive.c_str(), "rb");
  if (in == nullptr || std::fread(body.get(), 1, size, in) != size) die("cannot read " + archive.string());
  std::fclose(in);
  const auto verified = updater::verify_minisign(base64(read_text(public_key)), base64(read_text(signature)),
                                                 {body.get(), size}, version);
  if (!verified) die("signature: " + verified.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string_view(argv[1]) == "--verify-file")
    return verify_file(argv[2], argv[3], argv[4], argc > 5 ? argv[5] : "");
  const Args args = parse_args(argc, argv);
  const std::string public_key = base64(read_text(args.public_key));
  const std::string signature = base64(read_text(args.signature));
  const std::string legacy_signature = base64(read_text(args.legacy_signature));
  std::error_code ec;
  const auto archive_size = static_cast<long long>(fs::file_size(args.archive, ec));
  if (ec) die("cannot read " + args.archive.string() + ": " + ec.message());
  make_bundle(args.bundle);
  const long long hwm_start = status_bytes("VmHWM");

  auto start = Clock::now();
  auto response = download(args);
  const double download_s = seconds_since(start);
  if (!response) die("download failed: " + response.error());
  if (response->status != 200) die("download answered " + std::to_string(response->status));
  // The one buffer the whole path works on.
  const std::vector<std::uint8_t>& body = response->body;
  if (static_cast<long long>(body.size()) != archive_size)
    die("downloaded " + std::to_string(body.size()) + " bytes, the archive has " + std::to_string(archive_size));
  const long long hwm_download = status_bytes("VmHWM");

  start = Clock::now();
  auto verified = updater::verify_minisign(public_key, signature, body, args.version);
  const double verify_ed_s = seconds_since(start);
  if (!verified) die("prehashed signature: " + verified.error());
  start = Clock::now();
  verified = updater::verify_minisign(public_key, legacy_signature, body, args.version);
  const double verify_legacy_s = seconds_since(start);
  if (!verified) die("legacy signature: " + verified.error());
  const long long hwm_verify = status_bytes("VmHWM");

  // Flush what earlier runs left dirty, so the installer's syncfs only writes this installation.
  if (args.sync_before_install) ::sync();
  phases = {};
  start = Clock::now();
  auto installed = updater::install_update_bundle(body, args.bundle, {});
  const auto install_end = Clock::now();
  if (!installed) die("install failed: " + installed.error());
  const long long hwm_install = status_bytes("VmHWM");
  const long long rss_end = status_bytes("VmRSS");

  auto span_s = [](Clock::time_point from, Clock::time_point to) {
    return from == Clock::time_point{} || to == Clock::time_point{} ? 0.0
                                                                    : std::chrono::duration<double>(to - from).count();
  };
  const double install_s = span_s(start, install_end);
  const bool synced = phases.syncfs_start != Clock::time_point{};
  const double unpack_s = span_s(start, synced ? phases.syncfs_start : install_end);
  const double syncfs_s = span_s(phases.syncfs_start, phases.syncfs_end);
  // swap: chmod and exchange; finish: touching the bundle and removing the old one.
  const double swap_s = span_s(phases.syncfs_end, phases.exchange_end);
  const double finish_s = span_s(phases.exchange_end, install_end);

  std::ostringstream out;
  out.precision(6);
  out << std::fixed << "{\"archive_bytes\": " << archive_size << ", \"capacity_bytes\": " << body.capacity()
      << ", \"download_s\": " << download_s << ", \"verify_ed_s\": " << verify_ed_s
      << ", \"verify_legacy_s\": " << verify_legacy_s << ", \"install_s\": " << install_s
      << ", \"install_unpack_s\": " << unpack_s << ", \"install_syncfs_s\": " << syncfs_s
      << ", \"install_swap_s\": " << swap_s << ", \"install_finish_s\": " << finish_s
      << ", \"hwm_start\": " << hwm_start << ", \"hwm_download\": " << hwm_download
      << ", \"hwm_verify\": " << hwm_verify << ", \"hwm_install\": " << hwm_install << ", \"rss_end\": " << rss_end
      << "}\n";
  std::fputs(out.str().c_str(), stdout);
  return 0;
}
