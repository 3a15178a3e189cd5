// Keeps one instance per user: a second launch hands its working directory and arguments to the
// running instance over a local socket and ends; the running instance passes them to a callback.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "single_instance/local_socket.hpp"
#include "single_instance/server.hpp"

namespace single_instance {

class SingleInstancePlugin final : public shell::Plugin {
 public:
  static constexpr std::string_view kName = "single-instance";
  // Runs on a worker of the app's runtime, one hand-off at a time.
  using Callback = std::function<void(const shell::AppHandle&, std::vector<std::string> args, std::string cwd)>;

  explicit SingleInstancePlugin(Callback callback, ServeLimits limits = {});
  ~SingleInstancePlugin() override;

  // Hands off and ends the process when an instance runs; otherwise takes the socket over.
  core::Status initialize(const shell::AppHandle& app) override;
  // Serving starts with the ready event: hand-offs made earlier wait in the socket's backlog
  // until setup has built the windows the callback works on.
  void on_event(const shell::AppHandle& app, const shell::RunEvent& event) override;
  // Stops serving and removes the socket file.
  void on_cleanup() override;

  // Whether this instance holds the socket; hand-offs are served from the ready event on.
  bool is_serving() const;

 private:
  void start_serving(const shell::AppHandle& app);
  void stop_serving();

  Callback callback_;
  ServeLimits limits_;
  mutable std::mutex mutex_;
  std::string path_;
  std::optional<Listener> listener_;  // listening, not yet served
  std::optional<FileIdentity> socket_file_;
  // The serving coroutine owns the server, so that it ends with the runtime and never outlives
  // the runtime's io_context.
  std::weak_ptr<Server> server_;
};

}  // namespace single_instance
