// A backend without a display for tests: it keeps windows, trays and menus as plain records,
// logs every call, and lets a test raise the events a user or the system would.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/backend.hpp"

namespace headless {

struct WindowRecord {
  shell::WindowSpec spec;
  shell::WindowGeometry geometry;
  std::vector<std::string> scripts;  // evaluated scripts, in order
  std::optional<std::int64_t> badge;
};

struct TrayRecord {
  shell::TraySpec spec;
};

class HeadlessBackend final : public shell::Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // ---- shell::Backend
  int run(shell::BackendHost& host, std::function<void()> on_ready) override;
  void quit(int code) override;
  void post(std::function<void()> task) override;
  bool is_main_thread() const override;
  void set_application_id(std::string_view id) override { application_id_ = std::string(id); }
  void set_application_name(std::string_view) override {}
  void set_page_scripts(std::vector<std::string> scripts) override;
  void set_default_window_icon(const shell::IconImage& icon) override;
  void set_window_icon_sizes(const std::vector<std::span<const std::uint8_t>>&) override {}
  core::Status create_window(const shell::WindowSpec& spec) override;
  bool has_window(std::string_view label) const override;
  core::Status show_window(std::string_view label) override;
  core::Status hide_window(std::string_view label) override;
  core::Status unminimize_window(std::string_view label) override;
  core::Status focus_window(std::string_view label) override;
  core::Status eval_script(std::string_view label, std::string_view script) override;
  core::Status set_badge(std::string_view label, std::optional<std::int64_t> count) override;
  core::Result<shell::WindowGeometry> window_geometry(std::string_view label) const override;
  core::Status set_window_geometry(std::string_view label, const shell::WindowGeometry& geometry,
                                   bool set_position) override;
  void release_windows() override;
  bool is_on_a_display(shell::Position position, shell::Size size) const override;
  core::Status create_tray(const shell::TraySpec& spec) override;
  bool has_tray(std::string_view id) const override;
  core::Status set_tray_title(std::string_view id, const std::optional<std::string>& title) override;
  core::Status set_tray_tooltip(std::string_view id, std::string_view tooltip) override;
  core::Status set_menu_item_enabled(std::string_view item_id, bool enabled) override;
  core::Status set_menu_item_text(std::string_view item_id, std::string_view text) override;
  void remove_trays() override;
  core::Status register_hot_key(const shell::HotKey& key) override;
  core::Status open_url(std::string_view url) override;
  // Recorded, and answered at once.
  void show_notification(std::string_view title, std::string_view body, bool quiet,
                         NotificationDone done) override;

  // ---- for tests; callable from any thread. Reads take the record lock.
  std::vector<std::string> calls() const;  // "create_window main", "show_window main", ...
  std::optional<WindowRecord> window(std::string_view label) const;
  std::optional<TrayRecord> tray(std::string_view id) const;
  std::vector<std::string> opened_urls() const;
  std::vector<std::string> page_scripts() const;
  std::optional<shell::IconImage> default_window_icon() const;

  // Failure injection: the named operation ("create_window", "create_tray", "register_hot_key",
  // "open_url", ...) fails with `text` from now on.
  void fail(std::string operation, std::string text);

  // Raising events: each runs on the loop thread and waits for it. Results as the backend sees them.
  bool navigate(std::string_view label, std::string_view url);
  shell::NewWindowAnswer request_new_window(std::string_view label, std::string_view url);
  bool request_close(std::string_view label);  // true when the close was prevented
  void reopen(bool has_visible_windows);
  void click_notification();
  void request_quit();  // the window's quit key
  void click_menu_item(std::string_view item_id);
  void tray_icon_event(shell::TrayIconEvent event);
  void hot_key(std::uint32_t id, shell::HotKeyState state);
  std::optional<shell::Asset> request_asset(std::string_view path);
  // What the user or the window manager does to a window: the record changes and, for a move or
  // a resize, the event is raised. A state change alone raises nothing.
  void move_window(std::string_view label, shell::Position position);
  void resize_window(std::string_view label, shell::Size size);
  void set_window_state(std::string_view label, bool maximized, bool minimized);
  // Sends a page call; gives (ok, json text) once it is answered, or nothing after `timeout`.
  std::optional<std::pair<bool, std::string>> invoke(shell::InvokeRequest request,
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Waits until the loop has called on_ready and it returned.
  bool wait_until_ready(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void record(std::string call);
  core::Status check_fail(std::string_view operation) const;
  void on_loop(std::function<void()> fn);  // run on the loop thread and wait

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::optional<int> exit_code_;
  std::thread::id loop_thread_;
  bool ready_ = false;
  shell::BackendHost* host_ = nullptr;

  std::vector<std::string> calls_;
  std::map<std::string, WindowRecord, std::less<>> windows_;
  std::map<std::string, TrayRecord, std::less<>> trays_;
  std::vector<std::string> opened_urls_;
  std::vector<std::string> page_scripts_;
  std::string application_id_;  // set before the loop runs
  std::optional<shell::IconImage> icon_;
  std::map<std::string, std::string, std::less<>> failures_;
};

}  // namespace headless
