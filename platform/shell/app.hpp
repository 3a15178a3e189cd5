// The application: builder, the running app and its clonable handle, and handles of windows,
// trays and menu items. Handles may be used from any thread; the shell carries their work to
// the main thread.
#pragma once

#include <any>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "runtime/runtime.hpp"
#include "shell/backend.hpp"
#include "shell/context.hpp"
#include "shell/plugin.hpp"
#include "shell/run_event.hpp"

namespace shell {

class AppHandle;
class App;
struct AppCore;

// Called for a page call that is not a `plugin:` key; returns whether it handled the call.
using CommandHandler = std::function<bool(const AppHandle&, Invoke&)>;
using SetupStep = std::function<core::Status(App&)>;
using RunEventCallback = std::function<void(const AppHandle&, const RunEvent&)>;
using TrayMenuHandler = std::function<void(const AppHandle&, const TrayMenuEvent&)>;
using TrayIconHandler = std::function<void(const AppHandle&, const TrayIconEvent&)>;
using HotKeyHandler = std::function<void(const AppHandle&, const HotKey&, HotKeyState)>;

// Shared values keyed by their type; each type is registered once.
class StateRegistry {
 public:
  template <class T>
  bool manage(T value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::make_shared<T>(std::move(value))).second;
  }
  // Drops every value; the shell does this once the app has ended.
  void clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> values;
    {
      std::lock_guard lock(mutex_);
      values.swap(values_);
    }
  }
  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

class Builder {
 public:
  Builder();
  // A plugin added under a name already present replaces the earlier one, keeping its place.
  Builder& add_plugin(std::string name, std::shared_ptr<Plugin> plugin);
  Builder& invoke_handler(CommandHandler handler);
  template <class T>
  Builder& manage_state(T value) {
    registry_->manage(std::move(value));
    return *this;
  }
  Builder& setup(SetupStep step);
  // Supplies the backend; without one, `build_app` uses the linked default backend.
  Builder& backend(std::unique_ptr<Backend> backend);

 private:
  friend core::Result<App> build_app(Builder builder, AppContext context);
  std::vector<std::pair<std::string, std::shared_ptr<Plugin>>> plugins_;
  CommandHandler handler_;
  SetupStep setup_;
  std::shared_ptr<StateRegistry> registry_;
  std::unique_ptr<Backend> backend_;
};

class WindowHandle {
 public:
  WindowHandle(std::shared_ptr<AppCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  // Carried to the main thread in call order; no waiting. Failures there are ignored.
  void show() const;
  void hide() const;
  void unminimize() const;
  void focus() const;
  void eval(std::string script) const;
  // Applied at once on the main thread; from a worker, carried there and waited for.
  core::Status set_badge(std::optional<std::int64_t> count) const;
  // Geometry in physical pixels; applied or read at once on the main thread, from another
  // thread carried there and waited for.
  core::Result<WindowGeometry> geometry() const;
  core::Status set_geometry(const WindowGeometry& geometry, bool set_position) const;
  bool is_on_a_display(Position position, Size size) const;

 private:
  void post_op(std::function<core::Status(Backend&)> op) const;
  std::shared_ptr<AppCore> core_;
  std::string label_;
};

class TrayHandle {
 public:
  TrayHandle(std::shared_ptr<AppCore> core, std::string id) : core_(std::move(core)), id_(std::move(id)) {}
  const std::string& id() const { return id_; }
  // Applied at once on the main thread; from another thread carried there and waited for.
  core::Status set_title(std::optional<std::string> title) const;
  core::Status set_tooltip(std::string tooltip) const;

 private:
  std::shared_ptr<AppCore> core_;
  std::string id_;
};

class MenuItemHandle {
 public:
  MenuItemHandle(std::shared_ptr<AppCore> core, MenuItemSpec spec) : core_(std::move(core)), spec_(std::move(spec)) {}
  const MenuItemSpec& spec() const { return spec_; }
  // Applied at once on the main thread; from another thread carried there and waited for.
  core::Status set_enabled(bool enabled) const;
  core::Status set_text(std::string text) const;

 private:
  std::shared_ptr<AppCore> core_;
  MenuItemSpec spec_;
};

struct TrayBuild {
  TraySpec spec;
  TrayMenuHandler on_menu_event;
  TrayIconHandler on_icon_event;
};

class WeakAppHandle;

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  // A handle that does not keep the app alive: for callbacks the app itself stores.
  WeakAppHandle downgrade() const;

  template <class T>
  T* try_state() const {
    return registry().template try_get<T>();
  }
  // Registers a shared value; a type registered before keeps its first value.
  template <class T>
  bool manage_state(T value) const {
    return registry().manage(std::move(value));
  }

  const BuiltinConfig& config() const;
  const PackageMeta& package_info() const;
  const std::optional<IconImage>& default_window_icon() const;
  const AccessControl& access() const;
  const AssetTable& assets() const;

  std::optional<WindowHandle> get_window(std::string_view label) const;
  std::optional<TrayHandle> tray_by_id(std::string_view id) const;
  core::Status create_window(WindowSpec spec) const;  // main thread
  core::Result<MenuItemHandle> new_menu_item(std::string id, std::string text,
                                             std::optional<std::string> accelerator, bool enabled = true) const;
  core::Result<MenuItemHandle> new_separator() const;
  core::Status build_tray(TrayBuild tray) const;  // main thread
  core::Status register_hot_key(const HotKey& key) const;
  void set_hot_key_handler(HotKeyHandler handler) const;

  // Hands a URL to the system's default handler for it.
  core::Status open_in_browser(std::string_view url) const;
  // Shows a notification from the application; returns at once, from any thread. `done`, if
  // given, gets the outcome on the main thread once the notification service has answered; it is
  // dropped unrun when the event loop has ended. `quiet`: asks the service to play no sound.
  void show_notification(std::string title, std::string body, bool quiet = false,
                         Backend::NotificationDone done = {}) const;

  // Asks the event loop to exit with `code` through the exit event; returns at once.
  void exit(int code) const;
  // Runs the clean-up, relaunches the application and ends this process with code 0.
  [[noreturn]] void restart() const;

  void run_on_main(std::function<void()> task) const;
  // Runs `task` on the main thread and waits for it; runs inline on the main thread. Gives false
  // when the event loop has ended and the task could not run.
  bool run_on_main_sync(const std::function<void()>& task) const;
  bool is_main_thread() const;

  runtime::Runtime& runtime() const;
  std::shared_ptr<Plugin> plugin(std::string_view name) const;

 private:
  StateRegistry& registry() const;
  std::shared_ptr<AppCore> core_;
};

class WeakAppHandle {
 public:
  explicit WeakAppHandle(std::weak_ptr<AppCore> core) : core_(std::move(core)) {}
  std::optional<AppHandle> upgrade() const {
    if (auto core = core_.lock()) return AppHandle(std::move(core));
    return std::nullopt;
  }

 private:
  std::weak_ptr<AppCore> core_;
};

inline WeakAppHandle AppHandle::downgrade() const { return WeakAppHandle(core_); }

class App {
 public:
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  AppHandle handle() const;
  // Runs the event loop until the app exits; gives the exit code after the exit event and the
  // clean-up.
  int run(RunEventCallback callback);

 private:
  friend core::Result<App> build_app(Builder builder, AppContext context);
  explicit App(std::shared_ptr<AppCore> core);
  std::shared_ptr<AppCore> core_;
};

core::Result<App> build_app(Builder builder, AppContext context);

// Runs the event loop with the callback, then ends the process with the app's exit code.
[[noreturn]] void run_app(App app, RunEventCallback callback);

}  // namespace shell
