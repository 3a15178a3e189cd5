// Runs an app on the headless backend on a thread of its own, the way a test drives it.
#pragma once

#include <atomic>
#include <future>
#include <string>

#include <unistd.h>
#include <memory>
#include <thread>

#include "headless/headless_backend.hpp"
#include "shell/app.hpp"
#include "single_instance/local_socket.hpp"

namespace testing_support {

// The program's identifier made one of this test's: the single-instance socket and the app's
// folders are named after it, and parallel test processes must never meet there.
inline void make_identifier_unique(shell::AppContext& context) {
  static std::atomic<int> counter{0};
  if (context.config.bundle_identifier == "app.quelto.desktop")
    context.config.bundle_identifier += ".t" + std::to_string(::getpid()) + "n" + std::to_string(++counter);
}

// For a program a test lets die (death tests): an identifier made here, in the test's own process,
// and the single-instance socket that the dead program leaves behind removed when the test ends.
class IdentifierForDyingApp {
 public:
  IdentifierForDyingApp() {
    static std::atomic<int> counter{0};
    id_ = "app.quelto.desktop.d" + std::to_string(::getpid()) + "n" + std::to_string(++counter);
  }
  ~IdentifierForDyingApp() { ::unlink(single_instance::socket_path_for(id_).c_str()); }
  IdentifierForDyingApp(const IdentifierForDyingApp&) = delete;
  IdentifierForDyingApp& operator=(const IdentifierForDyingApp&) = delete;
  void apply(shell::AppContext& context) const { context.config.bundle_identifier = id_; }

 private:
  std::string id_;
};

class HeadlessApp {
 public:
  // Builds the app from `builder` and `context` on the headless backend and starts its loop.
  HeadlessApp(shell::Builder builder, shell::AppContext context, shell::RunEventCallback callback = {}) {
    make_identifier_unique(context);
    auto backend = std::make_unique<headless::HeadlessBackend>();
    backend_ = backend.get();
    builder.backend(std::move(backend));
    auto app = shell::build_app(std::move(builder), std::move(context));
    if (!app) throw std::runtime_error(app.error());
    handle_ = std::make_unique<shell::AppHandle>(app->handle());
    thread_ = std::thread([this, app = std::move(*app), callback = std::move(callback)]() mutable {
      exit_code_.set_value(app.run(std::move(callback)));
    });
    backend_->wait_until_ready();
  }
  ~HeadlessApp() {
    if (thread_.joinable()) {
      if (!exited_) handle_->exit(0);
      thread_.join();
    }
  }

  headless::HeadlessBackend& backend() { return *backend_; }
  const shell::AppHandle& handle() { return *handle_; }

  // Asks the app to exit and gives the code `run` returned.
  int exit(int code) {
    handle_->exit(code);
    return wait_for_exit();
  }
  int wait_for_exit() {
    exited_ = true;
    const int code = exit_code_.get_future().get();
    thread_.join();
    return code;
  }

 private:
  headless::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::AppHandle> handle_;
  std::promise<int> exit_code_;
  std::thread thread_;
  bool exited_ = false;
};

}  // namespace testing_support
