/*
 * Builds an application from a Builder and runs it around one shared AppCore, which owns the
 * context, backend, plugins, state registry, trays, hot keys and a main-thread queue. The queue
 * drains itself by posting a drain call through the backend. Backend events become run events that
 * go to each plugin in order and then to the run callback. Handles of the app, windows, trays and
 * menu items keep the AppCore alive and carry backend work to the main thread, either posted or
 * posted and waited for. `App::run` runs setup before the Ready event, and once the loop returns
 * it dispatches Exit, cleans up and drops everything that can hold a handle.
 */
#include "shell/app.hpp"

#include <cstdio>
#include <future>
#include <unistd.h>

#include "core/fatal.hpp"
#include "shell/app_core.hpp"
#include "shell/bridge.hpp"
#include "shell/relaunch.hpp"

namespace shell {

namespace {

// Runs a backend operation on the main thread (at once when already there) and gives its result,
// or an error when the event loop has ended and the operation could not run.
template <class Op>
auto on_main(const std::shared_ptr<AppCore>& core, Op op) -> decltype(op(*core->backend)) {
  // Stays empty only when `run_on_main_sync` could not run the op because the queue refused or
  // dropped it. The op's own result type is returned, so it must accept a `core::error`.
  std::optional<decltype(op(*core->backend))> result;
  AppHandle(core).run_on_main_sync([&] { result.emplace(op(*core->backend)); });
  if (!result) return core::error("the event loop has ended");
  return std::move(*result);
}

}  // namespace

// ---- Builder

Builder::Builder() : registry_(std::make_shared<StateRegistry>()) {}

// Linear scan by name; replacing in place keeps the plugin's position, and that position sets the
// order of initialization and event delivery.
Builder& Builder::add_plugin(std::string name, std::shared_ptr<Plugin> plugin) {
  for (auto& [existing, slot] : plugins_)
    if (existing == name) {
      slot = std::move(plugin);
      return *this;
    }
  plugins_.emplace_back(std::move(name), std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Builder& Builder::backend(std::unique_ptr<Backend> backend) {
  backend_ = std::move(backend);
  return *this;
}

core::Result<App> build_app(Builder builder, AppContext context) {
  (void)current_executable();  // pinned before anything can move the bundle
  // Takes the builder's backend when one was supplied; otherwise it uses the default backend.
  std::unique_ptr<Backend> backend = builder.backend_ ? std::move(builder.backend_) : make_default_backend();
  auto core = std::make_shared<AppCore>(std::move(context), std::move(backend), std::move(builder.registry_));
  core->plugins = std::move(builder.plugins_);
  core->command_handler = std::move(builder.handler_);
  core->setup = std::move(builder.setup_);

  core->backend->set_application_id(core->context.config.bundle_identifier);
  core->backend->set_application_name(core->context.config.product_name);
  if (core->context.window_icon) {
    core->backend->set_default_window_icon(*core->context.window_icon);
    core->backend->set_window_icon_sizes(core->context.window_icon_sizes);
  }
  // The page scripts are installed only when the config enables the global API and the context
  // actually carries scripts.
  if (core->context.config.global_api && core->context.global_api_scripts) {
    std::vector<std::string> scripts(core->context.global_api_scripts->begin(), core->context.global_api_scripts->end());
    core->backend->set_page_scripts(std::move(scripts));
  }

  const AppHandle handle = core->handle();
  // Plugins initialize in insertion order. The first failure ends the build with an error prefixed
  // by the plugin name, and the plugins after it are not initialized.
  for (auto& [name, plugin] : core->plugins) {
    if (auto ok = plugin->initialize(handle); !ok) return core::error("plugin " + name + ": " + ok.error());
  }
  return App(std::move(core));
}

// ---- AppCore

AppCore::AppCore(AppContext ctx, std::unique_ptr<Backend> be, std::shared_ptr<StateRegistry> reg)
    : context(std::move(ctx)),
      backend(std::move(be)),
      registry(std::move(reg)),
      main_queue([this] { backend->post([this] { main_queue.drain(); }); }) {}

// Each plugin sees the event before the run callback does, in insertion order.
void AppCore::dispatch(const RunEvent& event) {
  const AppHandle app = handle();
  for (auto& [name, plugin] : plugins) plugin->on_event(app, event);
  if (callback) callback(app, event);
}

// Turns each backend event into a run event. A quit request is not dispatched directly; it goes
// through `exit(0)`, which dispatches ExitRequested.
void AppCore::on_backend_event(BackendEvent& event) {
  const AppHandle app = handle();
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, CloseRequested>) {
          dispatch(WindowEvent{e.label, CloseRequest(e.prevented)});
        } else if constexpr (std::is_same_v<E, WindowMoved>) {
          dispatch(WindowEvent{e.label, e.position});
        } else if constexpr (std::is_same_v<E, WindowResized>) {
          dispatch(WindowEvent{e.label, e.size});
        } else if constexpr (std::is_same_v<E, WindowFocused>) {
          dispatch(WindowEvent{e.label, e.focused});
        } else if constexpr (std::is_same_v<E, Reopen>) {
          dispatch(ReopenEvent{e.has_visible_windows});
        } else if constexpr (std::is_same_v<E, QuitRequested>) {
          app.exit(0);
        } else if constexpr (std::is_same_v<E, NotificationClicked>) {
          dispatch(e);
        } else if constexpr (std::is_same_v<E, TrayMenuEvent>) {
          // Every tray's menu handler receives every menu event, whatever tray it came from. The
          // handlers are copied under the mutex and called after it is released, so a handler may
          // call handle methods that lock the same non-recursive mutex.
          std::vector<TrayMenuHandler> handlers;
          {
            std::lock_guard lock(mutex);
            for (auto& [id, tray] : trays)
              if (tray.on_menu_event) handlers.push_back(tray.on_menu_event);
          }
          for (auto& h : handlers) h(app, e);
          dispatch(e);
        } else if constexpr (std::is_same_v<E, TrayIconEvent>) {
          // Only the tray named by `tray_id` gets the icon event; an unknown id still dispatches
          // the event to plugins and the callback.
          TrayIconHandler handler;
          {
            std::lock_guard lock(mutex);
            if (auto it = trays.find(e.tray_id); it != trays.end()) handler = it->second.on_icon_event;
          }
          if (handler) handler(app, e);
          dispatch(e);
        } else if constexpr (std::is_same_v<E, HotKeyEvent>) {
          HotKeyHandler handler;
          std::optional<HotKey> key;
          {
            std::lock_guard lock(mutex);
            handler = hot_key_handler;
            if (auto it = hot_keys.find(e.id); it != hot_keys.end()) key = it->second;
          }
          // A hot-key event runs only when a handler is set and the id was recorded by a
          // successful `register_hot_key`. It is never passed to plugins or the run callback.
          if (handler && key) handler(app, *key, e.state);
        }
      },
      event);
}

std::optional<Asset> AppCore::on_asset_request(std::string_view path) {
  auto bytes = context.assets.get(path);
  if (!bytes) return std::nullopt;
  return Asset{std::move(*bytes), mime_type_for(path)};
}

std::optional<std::string> AppCore::refuse_invoke(const InvokeRequest& request) {
  return refuse_call(context.access, request.command, request.window_label, request.webview_label, request.origin);
}

void AppCore::on_invoke(InvokeRequest request, InvokeResponder responder) {
  Invoke invoke{std::move(request), std::move(responder)};
  route_invoke(handle(), context.access, plugins, command_handler, invoke);
}

// The exchange makes this run once, whether it is reached from `run`, `exit` or `restart`. Closing
// the queue first stops new main-thread work, and the runtime stops before the plugins' clean-up.
void AppCore::cleanup() {
  if (cleaned_up.exchange(true)) return;
  main_queue.close();
  backend->remove_trays();
  // Workers first: what the plugins end below must not resume on them.
  runtime.stop();
  for (auto& [name, plugin] : plugins) plugin->on_cleanup();
}

// The swaps move the records into locals, so their destructors run when this function returns,
// outside the mutex. The plugins are swapped without the lock.
void AppCore::release_after_run() {
  // Handlers and shared values may hold handles of the app; dropping them breaks those cycles.
  std::vector<std::pair<std::string, std::shared_ptr<Plugin>>> dropped_plugins;
  std::map<std::string, TrayBuild, std::less<>> dropped_trays;
  HotKeyHandler dropped_hot_key_handler;
  {
    std::lock_guard lock(mutex);
    dropped_trays.swap(trays);
    dropped_hot_key_handler.swap(hot_key_handler);
  }
  dropped_plugins.swap(plugins);
  command_handler = nullptr;
  callback = nullptr;
  registry->clear();
  backend->release_windows();
}

// ---- App

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const { return core_->handle(); }

int App::run(RunEventCallback callback) {
  AppCore& core = *core_;
  core.callback = std::move(callback);
  // The backend calls the lambda once the loop is running.
  const int code = core.backend->run(core, [this, &core] {
    core.loop_running = true;
    // Setup runs before the program sees the ready event; nothing else is handled meanwhile.
    if (core.setup) {
      // The step is moved out and the member set to null, so the setup hook cannot run a second
      // time. A moved-from std::function is not guaranteed to be empty.
      SetupStep step = std::move(core.setup);
      core.setup = nullptr;
      if (auto ok = step(*this); !ok)
        core::fatal("Failed to setup app", "error encountered during setup hook: " + ok.error());
    }
    core.dispatch(Ready{});
  });
  // From here on `exit` no longer posts and instead ends the process at once. The closed queue
  // makes later `run_on_main_sync` calls from workers return false instead of waiting.
  core.loop_running = false;
  core.main_queue.close();
  core.dispatch(Exit{});
  core.cleanup();
  core.release_after_run();
  return code;
}

void run_app(App app, RunEventCallback callback) {
  const int code = app.run(std::move(callback));
  // `_exit` skips stdio flushing, so the buffered output is flushed explicitly first.
  std::fflush(nullptr);
  // Worker threads may still hold references into the app; end the process without running
  // static destructors under them.
  ::_exit(code);
}

// ---- AppHandle

StateRegistry& AppHandle::registry() const { return *core_->registry; }
const BuiltinConfig& AppHandle::config() const { return core_->context.config; }
const PackageMeta& AppHandle::package_info() const { return core_->context.package; }
const std::optional<IconImage>& AppHandle::default_window_icon() const { return core_->context.window_icon; }
const AccessControl& AppHandle::access() const { return core_->context.access; }
const AssetTable& AppHandle::assets() const { return core_->context.assets; }
runtime::Runtime& AppHandle::runtime() const { return core_->runtime; }
bool AppHandle::is_main_thread() const { return core_->backend->is_main_thread(); }

// Linear search; the first plugin with that name is returned, or null.
std::shared_ptr<Plugin> AppHandle::plugin(std::string_view name) const {
  for (auto& [n, p] : core_->plugins)
    if (n == name) return p;
  return nullptr;
}

// A handle is only the label plus the core; the window's existence is checked just at this moment.
std::optional<WindowHandle> AppHandle::get_window(std::string_view label) const {
  std::lock_guard lock(core_->mutex);
  if (!core_->windows.contains(label)) return std::nullopt;
  return WindowHandle(core_, std::string(label));
}

std::optional<TrayHandle> AppHandle::tray_by_id(std::string_view id) const {
  std::lock_guard lock(core_->mutex);
  if (!core_->trays.contains(id)) return std::nullopt;
  return TrayHandle(core_, std::string(id));
}

// The mutex is held only for the duplicate check and for the insert, not across the backend call.
// Plugins hear of the window after it is recorded.
core::Status AppHandle::create_window(WindowSpec spec) const {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->windows.contains(spec.label)) return core::error("a window labelled `" + spec.label + "` already exists");
  }
  if (auto ok = core_->backend->create_window(spec); !ok) return ok;
  {
    std::lock_guard lock(core_->mutex);
    core_->windows.emplace(spec.label, spec.url);
  }
  for (auto& [name, plugin] : core_->plugins) plugin->on_window_created(*this, spec.label);
  return {};
}

// No backend call is made here; the handle only carries the spec, and later setters reach the
// backend by `spec.id`.
core::Result<MenuItemHandle> AppHandle::new_menu_item(std::string id, std::string text,
                                                      std::optional<std::string> accelerator, bool enabled) const {
  return MenuItemHandle(core_, MenuItemSpec{MenuItemSpec::Kind::item, std::move(id), std::move(text),
                                            std::move(accelerator), enabled});
}

core::Result<MenuItemHandle> AppHandle::new_separator() const {
  return MenuItemHandle(core_, MenuItemSpec{MenuItemSpec::Kind::separator, {}, {}, std::nullopt, true});
}

// The backend creates the tray first. Only on success is the record stored, and it replaces any
// earlier record with the same id.
core::Status AppHandle::build_tray(TrayBuild tray) const {
  if (auto ok = core_->backend->create_tray(tray.spec); !ok) return ok;
  std::lock_guard lock(core_->mutex);
  const std::string id = tray.spec.id;
  core_->trays.insert_or_assign(id, std::move(tray));
  return {};
}

// The id is recorded only when the backend accepted the key, so events for rejected keys find no
// record and are dropped.
core::Status AppHandle::register_hot_key(const HotKey& key) const {
  const core::Status result = on_main(core_, [&](Backend& backend) { return backend.register_hot_key(key); });
  if (result) {
    std::lock_guard lock(core_->mutex);
    core_->hot_keys.insert_or_assign(key.id, key);
  }
  return result;
}

void AppHandle::set_hot_key_handler(HotKeyHandler handler) const {
  std::lock_guard lock(core_->mutex);
  core_->hot_key_handler = std::move(handler);
}

core::Status AppHandle::open_in_browser(std::string_view url) const {
  return on_main(core_, [&](Backend& backend) { return backend.open_url(url); });
}

void AppHandle::show_notification(std::string title, std::string body, bool quiet,
                                  Backend::NotificationDone done) const {
  // No waiting here: the answer comes through `done`, so neither the main thread nor a worker
  // is held while the notification service takes its time.
  auto core = core_;
  run_on_main([core, title = std::move(title), body = std::move(body), quiet, done = std::move(done)]() mutable {
    // A missing `done` is replaced by a no-op, so the backend always receives a callable.
    core->backend->show_notification(title, body, quiet, done ? std::move(done) : [](core::Status) {});
  });
}

void AppHandle::exit(int code) const {
  auto core = core_;
  // The queue is used only while the loop runs. For example, a call made after `run` has returned
  // finds `loop_running` false, cleans up and ends the process at once with `code`.
  const bool posted = core->loop_running && core->main_queue.post([core, code] {
    core->dispatch(ExitRequested{code});
    core->backend->quit(code);
  });
  if (!posted) {
    // No event loop to go through: clean up and end here.
    core->cleanup();
    std::fflush(nullptr);
    ::_exit(code);
  }
}

// The clean-up runs before spawning. The spawn result is ignored, so the process ends with 0 even
// when the relaunch failed.
void AppHandle::restart() const {
  core_->cleanup();
  const auto command = relaunch_command(current_executable(), current_arguments());
  (void)spawn_detached(command);
  std::fflush(nullptr);
  ::_exit(0);
}

// Off the main thread the task is queued. If the queue is closed, `post` refuses it and the task
// never runs.
void AppHandle::run_on_main(std::function<void()> task) const {
  if (core_->backend->is_main_thread()) {
    task();
    return;
  }
  core_->main_queue.post(std::move(task));
}

// Inline on the main thread, because waiting there for a queued task would block the very thread
// that has to run it.
bool AppHandle::run_on_main_sync(const std::function<void()>& task) const {
  if (core_->backend->is_main_thread()) {
    task();
    return true;
  }
  // The promise is fulfilled when the task ran, or broken when the queue dropped it unrun.
  struct Done {
    std::promise<void> promise;
    bool ran = false;
    // When the queue destroys a task unrun, the last reference to Done goes away and this fulfils
    // the promise, so the waiter wakes up instead of hanging.
    ~Done() {
      if (!ran) promise.set_value();
    }
  };
  auto done = std::make_shared<Done>();
  std::future<void> finished = done->promise.get_future();
  bool ran = false;
  // `task` and `ran` are captured by reference. This works because the caller stays blocked on
  // `finished` until the lambda has run or been destroyed.
  const bool posted = core_->main_queue.post([done, &task, &ran] {
    task();
    ran = true;
    done->ran = true;
    done->promise.set_value();
  });
  if (!posted) return false;
  // Drops the caller's reference so the queued lambda holds the only one; otherwise Done could
  // never be destroyed by a dropped task, and the wait would never end.
  done.reset();
  finished.wait();
  return ran;
}

// ---- Handles

void WindowHandle::post_op(std::function<core::Status(Backend&)> op) const {
  // Fire-and-forget: the op's status is discarded, and nothing runs if the queue is closed.
  auto core = core_;
  AppHandle(core).run_on_main([core, op = std::move(op)] { (void)op(*core->backend); });
}

void WindowHandle::show() const {
  post_op([label = label_](Backend& b) { return b.show_window(label); });
}
void WindowHandle::hide() const {
  post_op([label = label_](Backend& b) { return b.hide_window(label); });
}
void WindowHandle::unminimize() const {
  post_op([label = label_](Backend& b) { return b.unminimize_window(label); });
}
void WindowHandle::focus() const {
  post_op([label = label_](Backend& b) { return b.focus_window(label); });
}
void WindowHandle::eval(std::string script) const {
  post_op([label = label_, script = std::move(script)](Backend& b) { return b.eval_script(label, script); });
}

core::Status WindowHandle::set_badge(std::optional<std::int64_t> count) const {
  return on_main(core_, [&](Backend& backend) { return backend.set_badge(label_, count); });
}

core::Result<WindowGeometry> WindowHandle::geometry() const {
  return on_main(core_, [&](Backend& backend) { return backend.window_geometry(label_); });
}

core::Status WindowHandle::set_geometry(const WindowGeometry& geometry, bool set_position) const {
  return on_main(core_, [&](Backend& backend) { return backend.set_window_geometry(label_, geometry, set_position); });
}

// Gives false when the check could not run on the main thread.
bool WindowHandle::is_on_a_display(Position position, Size size) const {
  bool result = false;
  AppHandle(core_).run_on_main_sync([&] { result = core_->backend->is_on_a_display(position, size); });
  return result;
}

core::Status TrayHandle::set_title(std::optional<std::string> title) const {
  return on_main(core_, [&](Backend& backend) { return backend.set_tray_title(id_, title); });
}

core::Status TrayHandle::set_tooltip(std::string tooltip) const {
  return on_main(core_, [&](Backend& backend) { return backend.set_tray_tooltip(id_, tooltip); });
}

core::Status MenuItemHandle::set_enabled(bool enabled) const {
  return on_main(core_, [&](Backend& backend) { return backend.set_menu_item_enabled(spec_.id, enabled); });
}

core::Status MenuItemHandle::set_text(std::string text) const {
  return on_main(core_, [&](Backend& backend) { return backend.set_menu_item_text(spec_.id, text); });
}

}  // namespace shell
