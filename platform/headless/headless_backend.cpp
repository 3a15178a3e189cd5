/*
 * Stands in for a real windowing backend with no display. `run` turns the calling thread into a
 * loop that takes posted tasks off a queue. Each shell-facing call is logged as a string in
 * `calls_` before it acts, can be made to fail through `fail`, and stores its windows and trays in
 * maps that the test side reads back. The test-side drivers go through `on_loop`, which runs a
 * function on the loop thread and blocks until it is done. So `run` must already be looping on
 * another thread, and `wait_until_ready` lets a test wait until `on_ready` has run.
 */
#include "headless/headless_backend.hpp"
#include "shell/proxy_lookup.hpp"

#include <future>

namespace headless {

using namespace std::string_literals;

HeadlessBackend::HeadlessBackend() = default;
HeadlessBackend::~HeadlessBackend() = default;

int HeadlessBackend::run(shell::BackendHost& host, std::function<void()> on_ready) {
  {
    std::lock_guard lock(mutex_);
    loop_thread_ = std::this_thread::get_id();
    host_ = &host;
    // Pushed to the front, so `on_ready` runs before any task posted before `run` began; `ready_`
    // is set only after it returns, under the lock that `wait_until_ready` waits on.
    tasks_.push_front([this, on_ready = std::move(on_ready)] {
      on_ready();
      std::lock_guard lock(mutex_);
      ready_ = true;
      cv_.notify_all();
    });
  }
  std::unique_lock lock(mutex_);
  while (true) {
    // The predicate wakes on either a task or an exit code, and the exit code is checked first, so
    // a `quit` ends the loop even with tasks still queued.
    cv_.wait(lock, [&] { return !tasks_.empty() || exit_code_; });
    if (exit_code_) break;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // Tasks call methods such as `post` and `record` that lock `mutex_`, so the lock is released
    // while one runs.
    lock.unlock();
    task();
    lock.lock();
  }
  // Tasks left when the loop ends are dropped unrun, as a real loop that stops would.
  auto dropped = std::move(tasks_);
  tasks_.clear();
  const int code = *exit_code_;
  host_ = nullptr;
  // With the thread id reset, `is_main_thread` is false on every thread until the next `run`.
  loop_thread_ = {};
  lock.unlock();
  // The dropped tasks are destroyed only after the unlock, so anything their captures own is torn
  // down without `mutex_` held.
  dropped.clear();
  return code;
}

void HeadlessBackend::quit(int code) {
  std::lock_guard lock(mutex_);
  // Only the first exit code is kept; a second `quit(3)` after `quit(0)` still ends `run` with 0.
  if (!exit_code_) exit_code_ = code;
  cv_.notify_all();
}

void HeadlessBackend::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  cv_.notify_all();
}

bool HeadlessBackend::is_main_thread() const {
  std::lock_guard lock(mutex_);
  return loop_thread_ == std::this_thread::get_id();
}

void HeadlessBackend::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

// Failures are looked up by operation name; an empty `core::Status` means no failure was set.
core::Status HeadlessBackend::check_fail(std::string_view operation) const {
  std::lock_guard lock(mutex_);
  if (auto it = failures_.find(operation); it != failures_.end()) return core::error(it->second);
  return {};
}

// A second `fail` for the same operation replaces its text.
void HeadlessBackend::fail(std::string operation, std::string text) {
  std::lock_guard lock(mutex_);
  failures_.insert_or_assign(std::move(operation), std::move(text));
}

void HeadlessBackend::set_page_scripts(std::vector<std::string> scripts) {
  std::lock_guard lock(mutex_);
  page_scripts_ = std::move(scripts);
}

void HeadlessBackend::set_default_window_icon(const shell::IconImage& icon) {
  std::lock_guard lock(mutex_);
  icon_ = icon;
}

core::Status HeadlessBackend::create_window(const shell::WindowSpec& spec) {
  // The call is logged before the failure check, so `calls()` lists an injected failure too.
  record("create_window " + spec.label);
  if (auto ok = check_fail("create_window"); !ok) return ok;
  std::lock_guard lock(mutex_);
  // The record starts at position (100, 100) and visible; a spec with an existing label replaces
  // that window's record.
  WindowRecord rec{spec, {}, {}, std::nullopt};
  rec.geometry.inner_size = {static_cast<std::uint32_t>(spec.width), static_cast<std::uint32_t>(spec.height)};
  rec.geometry.outer_position = {100, 100};
  rec.geometry.visible = true;
  windows_.insert_or_assign(spec.label, std::move(rec));
  return {};
}

bool HeadlessBackend::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

// Each expansion logs the name and label, honours an injected failure, errors on an unknown label,
// and only then applies `body` to that window's geometry; `focus_window` changes nothing.
#define HEADLESS_WINDOW_OP(name, body)                                      \
  core::Status HeadlessBackend::name(std::string_view label) {              \
    record(#name " "s + std::string(label));                                \
    if (auto ok = check_fail(#name); !ok) return ok;                        \
    std::lock_guard lock(mutex_);                                           \
    auto it = windows_.find(label);                                         \
    if (it == windows_.end()) return core::error("no window " + std::string(label)); \
    auto& g = it->second.geometry;                                          \
    body;                                                                   \
    return {};                                                              \
  }

HEADLESS_WINDOW_OP(show_window, g.visible = true)
HEADLESS_WINDOW_OP(hide_window, g.visible = false)
HEADLESS_WINDOW_OP(unminimize_window, g.minimized = false)
HEADLESS_WINDOW_OP(focus_window, (void)g)
#undef HEADLESS_WINDOW_OP

core::Status HeadlessBackend::eval_script(std::string_view label, std::string_view script) {
  record("eval_script " + std::string(label) + " " + std::string(script));
  if (auto ok = check_fail("eval_script"); !ok) return ok;
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return core::error("no window " + std::string(label));
  // Scripts are kept in the order they were evaluated.
  it->second.scripts.emplace_back(script);
  return {};
}

core::Status HeadlessBackend::set_badge(std::string_view label, std::optional<std::int64_t> count) {
  // An absent count is logged as "none", which keeps it apart from a count of zero.
  record("set_badge " + std::string(label) + " " + (count ? std::to_string(*count) : "none"));
  if (auto ok = check_fail("set_badge"); !ok) return ok;
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return core::error("no window " + std::string(label));
  it->second.badge = count;
  return {};
}

// A read only: it is neither logged nor open to an injected failure.
core::Result<shell::WindowGeometry> HeadlessBackend::window_geometry(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return core::error("no window " + std::string(label));
  return it->second.geometry;
}

// No failure can be injected here. With `set_position` false the stored position survives: a
// window at (100, 100) given a geometry at (5, 5) stays at (100, 100) but takes the new size and
// states.
core::Status HeadlessBackend::set_window_geometry(std::string_view label, const shell::WindowGeometry& geometry,
                                                  bool set_position) {
  record("set_window_geometry " + std::string(label));
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return core::error("no window " + std::string(label));
  const auto position = it->second.geometry.outer_position;
  it->second.geometry = geometry;
  if (!set_position) it->second.geometry.outer_position = position;
  return {};
}

void HeadlessBackend::release_windows() {
  // `dropped` is declared before the guard, so it is destroyed after the unlock, and the window
  // records, callbacks included, are freed without `mutex_` held.
  std::map<std::string, WindowRecord, std::less<>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(windows_);
}

bool HeadlessBackend::is_on_a_display(shell::Position position, shell::Size size) const {
  // One 1920 x 1080 display at the origin.
  const auto inside = [](std::int64_t x, std::int64_t y) { return x >= 0 && y >= 0 && x < 1920 && y < 1080; };
  const std::int64_t x = position.x, y = position.y, w = size.width, h = size.height;
  // True when any of the four corners falls on the display: at (-100, -100) and 200 x 200, the
  // corner (100, 100) counts; at (1920, 0) no corner does, since x must stay below 1920.
  return inside(x, y) || inside(x + w, y) || inside(x, y + h) || inside(x + w, y + h);
}

core::Status HeadlessBackend::create_tray(const shell::TraySpec& spec) {
  record("create_tray " + spec.id);
  if (auto ok = check_fail("create_tray"); !ok) return ok;
  std::lock_guard lock(mutex_);
  trays_.insert_or_assign(spec.id, TrayRecord{spec});
  return {};
}

bool HeadlessBackend::has_tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return trays_.contains(id);
}

core::Status HeadlessBackend::set_tray_title(std::string_view id, const std::optional<std::string>& title) {
  record("set_tray_title " + std::string(id) + " " + (title ? "\"" + *title + "\"" : "none"));
  if (auto ok = check_fail("set_tray_title"); !ok) return ok;
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return core::error("no tray " + std::string(id));
  it->second.spec.title = title;
  return {};
}

core::Status HeadlessBackend::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  record("set_tray_tooltip " + std::string(id) + " \"" + std::string(tooltip) + "\"");
  if (auto ok = check_fail("set_tray_tooltip"); !ok) return ok;
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return core::error("no tray " + std::string(id));
  it->second.spec.tooltip = std::string(tooltip);
  return {};
}

core::Status HeadlessBackend::set_menu_item_enabled(std::string_view item_id, bool enabled) {
  record("set_menu_item_enabled " + std::string(item_id) + (enabled ? " true" : " false"));
  std::lock_guard lock(mutex_);
  // Every tray's menu is searched and only the first item with that id changes; no failure can be
  // injected for this call.
  for (auto& [id, tray] : trays_)
    for (auto& item : tray.spec.menu)
      if (item.id == item_id) {
        item.enabled = enabled;
        return {};
      }
  return core::error("no menu item " + std::string(item_id));
}

core::Status HeadlessBackend::set_menu_item_text(std::string_view item_id, std::string_view text) {
  record("set_menu_item_text " + std::string(item_id) + " \"" + std::string(text) + "\"");
  std::lock_guard lock(mutex_);
  for (auto& [id, tray] : trays_)
    for (auto& item : tray.spec.menu)
      if (item.id == item_id) {
        item.text = std::string(text);
        return {};
      }
  return core::error("no menu item " + std::string(item_id));
}

void HeadlessBackend::remove_trays() {
  record("remove_trays");
  std::lock_guard lock(mutex_);
  trays_.clear();
}

// Nothing is stored for a hot key: it is only logged and open to an injected failure.
core::Status HeadlessBackend::register_hot_key(const shell::HotKey& key) {
  record("register_hot_key " + std::to_string(key.id));
  return check_fail("register_hot_key");
}

core::Status HeadlessBackend::open_url(std::string_view url) {
  record("open_url " + std::string(url));
  if (auto ok = check_fail("open_url"); !ok) return ok;
  std::lock_guard lock(mutex_);
  opened_urls_.emplace_back(url);
  return {};
}

void HeadlessBackend::show_notification(std::string_view title, std::string_view body, bool quiet,
                                        NotificationDone done) {
  record("show_notification " + application_id_ + " \"" + std::string(title) + "\" \"" + std::string(body) + "\"" +
         (quiet ? " quiet" : ""));
  // `done` is called at once, on the caller's thread, with the injected failure or success.
  done(check_fail("show_notification"));
}

// ---- test side

std::vector<std::string> HeadlessBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<WindowRecord> HeadlessBackend::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<TrayRecord> HeadlessBackend::tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> HeadlessBackend::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

std::vector<std::string> HeadlessBackend::page_scripts() const {
  std::lock_guard lock(mutex_);
  return page_scripts_;
}

std::optional<shell::IconImage> HeadlessBackend::default_window_icon() const {
  std::lock_guard lock(mutex_);
  return icon_;
}

bool HeadlessBackend::wait_until_ready(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // At the timeout the predicate is checked once more, so the result is the value of `ready_`
  // then.
  return cv_.wait_for(lock, timeout, [&] { return ready_; });
}

void HeadlessBackend::on_loop(std::function<void()> fn) {
  // On the loop thread the function runs inline, because posting it and waiting would block the
  // very loop that must run it.
  if (is_main_thread()) {
    fn();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post([fn = std::move(fn), done] {
    fn();
    done->set_value();
  });
  // Blocks until the loop has run the task; the function's reference captures stay valid because
  // this frame waits.
  finished.wait();
}

bool HeadlessBackend::navigate(std::string_view label, std::string_view url) {
  bool allowed = true;
  // The callback is copied under the lock but called without it, so it may call back into the
  // backend. With no such window or no callback the navigation is allowed.
  on_loop([&] {
    std::function<bool(std::string_view)> decide;
    {
      std::lock_guard lock(mutex_);
      if (auto it = windows_.find(label); it != windows_.end()) decide = it->second.spec.on_navigation;
    }
    if (decide) allowed = decide(url);
  });
  return allowed;
}

shell::NewWindowAnswer HeadlessBackend::request_new_window(std::string_view label, std::string_view url) {
  // As with `navigate`, a missing window or callback answers allow.
  shell::NewWindowAnswer answer = shell::NewWindowAnswer::allow;
  on_loop([&] {
    std::function<shell::NewWindowAnswer(std::string_view, shell::WindowFeatures)> decide;
    {
      std::lock_guard lock(mutex_);
      if (auto it = windows_.find(label); it != windows_.end()) decide = it->second.spec.on_new_window;
    }
    if (decide) answer = decide(url, {});
  });
  return answer;
}

bool HeadlessBackend::request_close(std::string_view label) {
  bool prevented = false;
  on_loop([&] {
    shell::BackendEvent event = shell::CloseRequested{std::string(label)};
    // The host may set `prevented` on the event; the window record is erased only when it stays
    // false, and the return value tells the caller which happened.
    host_->on_backend_event(event);
    prevented = std::get<shell::CloseRequested>(event).prevented;
    if (!prevented) {
      std::lock_guard lock(mutex_);
      windows_.erase(std::string(label));
    }
  });
  return prevented;
}

void HeadlessBackend::reopen(bool has_visible_windows) {
  on_loop([&] {
    shell::BackendEvent event = shell::Reopen{has_visible_windows};
    host_->on_backend_event(event);
  });
}

void HeadlessBackend::click_notification() {
  on_loop([&] {
    shell::BackendEvent event = shell::NotificationClicked{};
    host_->on_backend_event(event);
  });
}

void HeadlessBackend::request_quit() {
  on_loop([&] {
    shell::BackendEvent event = shell::QuitRequested{};
    host_->on_backend_event(event);
  });
}

void HeadlessBackend::click_menu_item(std::string_view item_id) {
  on_loop([&] {
    shell::BackendEvent event = shell::TrayMenuEvent{std::string(item_id)};
    host_->on_backend_event(event);
  });
}

void HeadlessBackend::tray_icon_event(shell::TrayIconEvent e) {
  on_loop([&] {
    shell::BackendEvent event = e;
    host_->on_backend_event(event);
  });
}

void HeadlessBackend::hot_key(std::uint32_t id, shell::HotKeyState state) {
  on_loop([&] {
    shell::BackendEvent event = shell::HotKeyEvent{id, state};
    host_->on_backend_event(event);
  });
}

std::optional<shell::Asset> HeadlessBackend::request_asset(std::string_view path) {
  std::optional<shell::Asset> asset;
  on_loop([&] { asset = host_->on_asset_request(path); });
  return asset;
}

void HeadlessBackend::move_window(std::string_view label, shell::Position position) {
  // An unknown label changes nothing and sends no event. The position is stored before the event,
  // so a host that reads `window_geometry` while handling it already sees the new one.
  on_loop([&] {
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end()) return;
      it->second.geometry.outer_position = position;
    }
    shell::BackendEvent event = shell::WindowMoved{std::string(label), position};
    host_->on_backend_event(event);
  });
}

void HeadlessBackend::resize_window(std::string_view label, shell::Size size) {
  on_loop([&] {
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end()) return;
      it->second.geometry.inner_size = size;
    }
    shell::BackendEvent event = shell::WindowResized{std::string(label), size};
    host_->on_backend_event(event);
  });
}

// The state changes silently: unlike moving or resizing, no event reaches the host.
void HeadlessBackend::set_window_state(std::string_view label, bool maximized, bool minimized) {
  on_loop([&] {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    it->second.geometry.maximized = maximized;
    it->second.geometry.minimized = minimized;
  });
}

std::optional<std::pair<bool, std::string>> HeadlessBackend::invoke(shell::InvokeRequest request,
                                                                    std::chrono::milliseconds timeout) {
  // The promise is shared with the responder, so a response that comes after this call has timed
  // out still has a live promise to set.
  auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = answer->get_future();
  on_loop([&] {
    host_->on_invoke(std::move(request), shell::InvokeResponder([answer](bool ok, std::string text) {
                       answer->set_value({ok, std::move(text)});
                     }));
  });
  // `nullopt` when the host has not answered within `timeout`, whether it answers later or never.
  if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace headless

namespace shell {
// Here the default backend is the headless one.
std::unique_ptr<Backend> make_default_backend() { return std::make_unique<headless::HeadlessBackend>(); }
}  // namespace shell

// An empty lookup is all this backend reports for the system proxy.
shell::ProxyLookup shell::system_proxy_lookup() {
  return {};
}
