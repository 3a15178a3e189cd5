/*
 * At initialize decides whether this process is the first instance: a connected peer gets this
 * launch's hand-off and the process exits, a free path is taken over as a listener, anything else
 * leaves this instance running without hand-offs. The listener waits until the ready event, when
 * it goes to a Server on the app's runtime; stop_serving, from cleanup or the destructor, stops
 * that server and removes the socket file only if it is still the one made here. mutex_ guards all
 * the state.
 */
#include "single_instance/single_instance_plugin.hpp"

#include <unistd.h>

#include <cstdio>
#include <variant>

#include "single_instance/handoff.hpp"

namespace single_instance {

SingleInstancePlugin::SingleInstancePlugin(Callback callback, ServeLimits limits)
    : callback_(std::move(callback)), limits_(limits) {}

SingleInstancePlugin::~SingleInstancePlugin() {
  stop_serving();
}

core::Status SingleInstancePlugin::initialize(const shell::AppHandle& app) {
  std::lock_guard lock(mutex_);
  path_ = socket_path_for(app.config().bundle_identifier);
  Connection connection = connect_to_instance(path_);
  switch (connection.outcome) {
    case Connection::Outcome::connected: {
      (void)send_handoff(connection.fd.get(), build_handoff(current_directory(), current_command_line()));
      connection.fd.reset();
      // _exit skips the flushing of stdio buffers, so pending output is written first.
      std::fflush(nullptr);
      // Worker threads may exist already; no static destructors under them.
      ::_exit(0);
    }
    case Connection::Outcome::nobody_listening:
      if (auto listener = listen_at(path_)) {
        // Kept apart from listener_, which start_serving empties, because the file must still be
        // removed at cleanup.
        socket_file_ = listener->file;
        listener_ = std::move(*listener);
      }
      // When listening fails this instance still runs, only without hand-offs.
      break;
    case Connection::Outcome::unavailable:
      break;
  }
  return {};
}

void SingleInstancePlugin::on_event(const shell::AppHandle& app, const shell::RunEvent& event) {
  if (std::holds_alternative<shell::Ready>(event)) start_serving(app);
}

void SingleInstancePlugin::on_cleanup() {
  stop_serving();
}

bool SingleInstancePlugin::is_serving() const {
  std::lock_guard lock(mutex_);
  return listener_.has_value() || !server_.expired();
}

void SingleInstancePlugin::start_serving(const shell::AppHandle& app) {
  std::lock_guard lock(mutex_);
  if (!listener_) return;
  Listener listener = std::move(*listener_);
  listener_.reset();
  // The server lives on the app's own runtime, so it holds the app weakly.
  auto receiver = [callback = callback_, weak = app.downgrade()](Handoff handoff) {
    const auto app = weak.upgrade();
    if (callback && app) callback(*app, std::move(handoff.args), std::move(handoff.cwd));
  };
  app.runtime().start();
  auto server = Server::start(app.runtime().io(), std::move(listener.fd), std::move(receiver), limits_);
  if (!server) {
    // No server will serve the file, so it is removed now and not again at cleanup.
    remove_if_same(path_, listener.file);
    socket_file_.reset();
    return;
  }
  server_ = *server;
}

void SingleInstancePlugin::stop_serving() {
  std::lock_guard lock(mutex_);
  if (auto server = server_.lock()) server->stop();
  server_.reset();
  // An unserved listener's descriptor is closed here by UniqueFd.
  listener_.reset();
  if (socket_file_) remove_if_same(path_, *socket_file_);
  socket_file_.reset();
}

}  // namespace single_instance
