/*
 * Serves hand-offs with one coroutine on a strand: accept, check the peer's uid, read until the
 * client closes, parse, hand the result to the receiver, then accept again. While one message is
 * read no accept is pending, so later clients wait in the backlog. stop, from any thread, clears
 * the receiver under the mutex and posts the closing of the acceptor and the current socket to the
 * strand, which ends a pending accept or read. The coroutine holds a shared_ptr to the server, so
 * the server lives until its loop exits.
 */
#include "single_instance/server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"

namespace single_instance {

namespace {

// The last read before the limit is shortened, so the buffer never grows past max_message + 1.
constexpr std::size_t kReadChunk = 64 * 1024;
// After a failed accept (out of descriptors, say), a short pause keeps the loop from spinning.
constexpr std::chrono::milliseconds kAcceptRetryPause{50};

bool from_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

}  // namespace

// Shared with the deadline handler: a handler already queued when the read ends sees `done` and
// leaves the socket alone.
struct Server::Connection {
  explicit Connection(Socket s) : socket(std::move(s)) {}
  Socket socket;
  bool done = false;  // strand only
};

Server::Server(asio::io_context& io, ServeLimits limits, Receiver receiver)
    : strand_(asio::make_strand(io)), acceptor_(strand_), limits_(limits), receiver_(std::move(receiver)) {}

core::Result<std::shared_ptr<Server>> Server::start(asio::io_context& io, UniqueFd listening, Receiver receiver,
                                                    ServeLimits limits) {
  // Plain new, since the constructor is private to make_shared.
  std::shared_ptr<Server> server(new Server(io, limits, std::move(receiver)));
  std::error_code ec;
  server->acceptor_.assign(asio::local::stream_protocol(), listening.get(), ec);
  if (ec) return core::error("cannot serve the socket: " + ec.message());
  // The acceptor now owns the descriptor; without release UniqueFd would close it too. On failure
  // `listening` still owns and closes it.
  listening.release();
  asio::co_spawn(server->strand_, server->serve(server), runtime::Runtime::log_exception("single-instance server"));
  return server;
}

void Server::stop() {
  Receiver released;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Moved out under the lock but destroyed only when `released` goes out of scope, so what the
    // receiver captures is freed outside the mutex.
    released = std::move(receiver_);
    receiver_ = nullptr;
  }
  asio::post(strand_, [self = shared_from_this()] {
    std::error_code ignored;
    self->acceptor_.close(ignored);
    // Closing the client socket makes its pending read fail, so read_message returns and serve
    // sees stopped_.
    if (self->current_) self->current_->socket.close(ignored);
  });
}

// `self` keeps the server alive as long as the coroutine runs.
asio::awaitable<void> Server::serve([[maybe_unused]] std::shared_ptr<Server> self) {
  while (!stopped_) {
    std::error_code ec;
    Socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    // Checked before `ec`, so the error a close from stop gives the accept ends the loop instead
    // of pausing and retrying.
    if (stopped_ || !acceptor_.is_open()) co_return;
    if (ec) {
      asio::steady_timer pause(strand_, kAcceptRetryPause);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // The socket file is ours alone, but only the kernel's word on the peer counts.
    if (!from_this_user(socket.native_handle())) continue;
    const std::optional<std::string> message = co_await read_message(std::move(socket));
    if (!message) continue;
    auto handoff = parse_handoff(*message);
    if (!handoff) continue;
    deliver(std::move(*handoff));
  }
}

asio::awaitable<std::optional<std::string>> Server::read_message(Socket socket) {
  auto connection = std::make_shared<Connection>(std::move(socket));
  current_ = connection;
  asio::steady_timer deadline(strand_, limits_.read_deadline);
  deadline.async_wait([connection](std::error_code ec) {
    if (ec || connection->done) return;
    std::error_code ignored;
    connection->socket.close(ignored);  // the pending read ends with an error
  });

  std::string message;
  bool complete = false;
  while (true) {
    // One byte past the limit is enough to know a message is too large.
    const std::size_t old_size = message.size();
    // With a 1 MiB limit, reads take 64 KiB until 1048576 bytes are held, then want is 1; one more
    // byte makes the message too large. The loop leaves before size exceeds the limit, so the
    // subtraction never wraps.
    const std::size_t want = std::min(kReadChunk, limits_.max_message + 1 - old_size);
    message.resize(old_size + want);
    std::error_code ec;
    const std::size_t n = co_await connection->socket.async_read_some(asio::buffer(message.data() + old_size, want),
                                                                      asio::redirect_error(asio::use_awaitable, ec));
    message.resize(old_size + n);
    // Only end of stream completes a message; a close by the deadline, any other error or an
    // oversized message drops what was read.
    if (ec == asio::error::eof) {
      complete = true;
      break;
    }
    if (ec || message.size() > limits_.max_message) break;
  }
  // Set before the cancel so a deadline handler that already completed without error does nothing.
  connection->done = true;
  current_.reset();
  deadline.cancel();
  if (!complete) co_return std::nullopt;
  co_return message;
}

void Server::deliver(Handoff handoff) {
  Receiver receiver;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    // Copied under the lock and called outside it, so stop can move receiver_ out without waiting
    // for a running call.
    receiver = receiver_;
  }
  if (!receiver) return;
  try {
    receiver(std::move(handoff));
  } catch (...) {
    // A failing receiver loses this hand-off only; the next launch must still get through.
    core::report_exception("single-instance hand-off", std::current_exception());
  }
}

}  // namespace single_instance
