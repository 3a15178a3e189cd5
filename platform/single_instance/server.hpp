// Serves hand-offs on a listening socket: one connection at a time, each read to its end within a
// deadline and handed on when it comes from this user and is well-formed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/strand.hpp>

#include "single_instance/handoff.hpp"
#include "single_instance/local_socket.hpp"

namespace single_instance {

struct ServeLimits {
  std::chrono::milliseconds read_deadline{3000};  // an idle client holds the queue no longer
  std::size_t max_message = 1024 * 1024;          // larger messages are dropped
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  using Receiver = std::function<void(Handoff)>;

  // Serves `listening` on `io` until `stop`; the receiver runs on a thread of `io`.
  static core::Result<std::shared_ptr<Server>> start(asio::io_context& io, UniqueFd listening, Receiver receiver,
                                                     ServeLimits limits);

  // Callable from any thread. Once it has returned no receiver call starts, and the receiver is
  // released (it may hold the app); the sockets are closed on the serving strand.
  void stop();

 private:
  using Strand = asio::strand<asio::io_context::executor_type>;
  using Socket = asio::local::stream_protocol::socket;
  struct Connection;

  Server(asio::io_context& io, ServeLimits limits, Receiver receiver);
  asio::awaitable<void> serve(std::shared_ptr<Server> self);
  asio::awaitable<std::optional<std::string>> read_message(Socket socket);
  void deliver(Handoff handoff);

  Strand strand_;
  asio::local::stream_protocol::acceptor acceptor_;
  ServeLimits limits_;
  std::shared_ptr<Connection> current_;  // strand only

  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  Receiver receiver_;
};

}  // namespace single_instance
