// The running application's shared core: what every handle points to. Internal to the shell.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/context.hpp"
#include "shell/main_queue.hpp"

namespace shell {

struct AppCore final : BackendHost, std::enable_shared_from_this<AppCore> {
  AppCore(AppContext ctx, std::unique_ptr<Backend> be, std::shared_ptr<StateRegistry> reg);

  // BackendHost
  void on_backend_event(BackendEvent& event) override;
  std::optional<Asset> on_asset_request(std::string_view path) override;
  std::optional<std::string> refuse_invoke(const InvokeRequest& request) override;
  void on_invoke(InvokeRequest request, InvokeResponder responder) override;

  AppHandle handle() { return AppHandle(shared_from_this()); }
  void dispatch(const RunEvent& event);  // plugins first, then the program's callback
  void cleanup();                        // trays, plugin clean-up, workers; once
  void release_after_run();              // main thread, after the loop and the clean-up

  // First, so it is destroyed last: shared values and plugins may own objects of its io_context.
  runtime::Runtime runtime;
  AppContext context;
  std::unique_ptr<Backend> backend;
  std::shared_ptr<StateRegistry> registry;
  std::vector<std::pair<std::string, std::shared_ptr<Plugin>>> plugins;
  CommandHandler command_handler;
  SetupStep setup;
  RunEventCallback callback;
  MainQueue main_queue;

  std::mutex mutex;  // guards the members below
  std::map<std::string, TrayBuild, std::less<>> trays;
  std::map<std::string, std::string, std::less<>> windows;  // label -> url it was created with
  std::map<std::uint32_t, HotKey> hot_keys;
  HotKeyHandler hot_key_handler;

  std::atomic<bool> loop_running{false};
  std::atomic<bool> cleaned_up{false};
};

}  // namespace shell
