#include "single_instance/local_socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace single_instance {

namespace {

// Long enough for any live instance to take a hand-off, short enough that a wedged one does not
// hang the launch.
constexpr timeval kClientTimeout{5, 0};
constexpr std::size_t kWriteBuffer = 8 * 1024;

bool make_address(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

core::Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::error(errno_text("send"));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string socket_path_for(std::string_view bundle_identifier) {
  std::string name(bundle_identifier);
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '.' || c == '-'; }, '_');
  return "/tmp/" + name + "_si.sock";
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() {
  return std::exchange(fd_, -1);
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Connection connect_to_instance(const std::string& path) {
  using Outcome = Connection::Outcome;
  sockaddr_un addr;
  if (!make_address(path, addr)) return {};
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  // Bounds a connect to a full backlog as well as the writes that follow.
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &kClientTimeout, sizeof kClientTimeout);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EISCONN) {
    if (errno == ENOENT || errno == ECONNREFUSED) return {Outcome::nobody_listening, {}};
    return {};
  }
  // Whoever listens in the shared folder must be this user, or our arguments would go to them.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) return {};
  return {Outcome::connected, std::move(fd)};
}

core::Status send_handoff(int fd, std::string_view message) {
  std::array<char, kWriteBuffer> buffer;
  while (!message.empty()) {
    const std::size_t n = std::min(buffer.size(), message.size());
    std::copy_n(message.data(), n, buffer.data());
    if (auto ok = write_all(fd, buffer.data(), n); !ok) return ok;
    message.remove_prefix(n);
  }
  return {};
}

core::Result<Listener> listen_at(const std::string& path) {
  sockaddr_un addr;
  if (!make_address(path, addr)) return core::error("socket path too long: " + path);
  ::unlink(path.c_str());  // a stale socket left by a crash; failure shows at bind
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return core::error(errno_text("socket"));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return core::error(errno_text("bind"));
  // Until listen() every connect is refused, so tightening the mode here leaves no window in
  // which another user could reach the socket, and needs no process-wide umask change.
  struct stat st {};
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::lstat(path.c_str(), &st) != 0) {
    const auto failure = core::error(errno_text("chmod"));
    ::unlink(path.c_str());
    return failure;
  }
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != (S_IRUSR | S_IWUSR))
    return core::error("socket file is not ours alone: " + path);
  Listener listener{std::move(fd), {st.st_dev, st.st_ino}};
  if (::listen(listener.fd.get(), SOMAXCONN) != 0) {
    const auto failure = core::error(errno_text("listen"));
    remove_if_same(path, listener.file);
    return failure;
  }
  return listener;
}

void remove_if_same(const std::string& path, const FileIdentity& file) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && st.st_dev == file.device && st.st_ino == file.inode) ::unlink(path.c_str());
}

}  // namespace single_instance
