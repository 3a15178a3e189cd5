// The per-user rendezvous socket of the single-instance check: its path, the client side of a
// hand-off, and a listening socket that only its owner can reach.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace single_instance {

// "/tmp/<id>_si.sock" with every '.' and '-' of the bundle identifier replaced by '_'.
std::string socket_path_for(std::string_view bundle_identifier);

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

struct Connection {
  enum class Outcome {
    connected,         // a running instance of this user accepts hand-offs on `fd`
    nobody_listening,  // no file, or a file nobody accepts on: this process may take the path over
    unavailable,       // anything else (another user's socket, a path too long, ...): leave the path alone
  };
  Outcome outcome = Outcome::unavailable;
  UniqueFd fd;
};

Connection connect_to_instance(const std::string& path);

// Writes `message` through an 8 KiB buffer; gives up on a peer that stops reading for seconds.
core::Status send_handoff(int fd, std::string_view message);

// Which file a listener created, so that clean-up removes that file and never a successor's.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

struct Listener {
  UniqueFd fd;
  FileIdentity file;
};

// Replaces whatever file is at `path` by a listening socket with mode 0600.
core::Result<Listener> listen_at(const std::string& path);

// Removes the file at `path` if it is still the one `file` names.
void remove_if_same(const std::string& path, const FileIdentity& file);

}  // namespace single_instance
