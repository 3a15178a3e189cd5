// The Linux backend: GTK 3 windows holding WebKitGTK web views, driven by the GTK main loop. It
// runs the loop and hands each part of the shell's interface to the room that serves it.
#pragma once

#include <atomic>
#include <thread>

#include "gtk/app_identity.hpp"
#include "gtk/bridge/transport.hpp"
#include "gtk/services/system_services.hpp"
#include "gtk/tray/trays.hpp"
#include "gtk/window_host/window_host.hpp"
#include "shell/backend.hpp"

namespace gtk {

class Backend final : public shell::Backend {
 public:
  Backend();
  ~Backend() override;

  int run(shell::BackendHost& host, std::function<void()> on_ready) override;
  void quit(int code) override;
  void post(std::function<void()> task) override;
  bool is_main_thread() const override;

  void set_application_id(std::string_view id) override;
  void set_application_name(std::string_view name) override;
  void set_page_scripts(std::vector<std::string> scripts) override;
  void set_default_window_icon(const shell::IconImage& icon) override;
  void set_window_icon_sizes(const std::vector<std::span<const std::uint8_t>>& pngs) override;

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
  void show_notification(std::string_view title, std::string_view body, bool quiet,
                         NotificationDone done) override;

  // The web view of a labelled window, or null: for tests that drive the engine directly.
  WebKitWebView* web_view(std::string_view label) const { return windows_.web_view(label); }

 private:
  void emit(shell::BackendEvent&& event);  // for events the host only hears about
  void emit(shell::BackendEvent& event);   // the host may answer in the event

  shell::BackendHost* host_ = nullptr;
  std::atomic<int> exit_code_{0};
  std::atomic<std::thread::id> main_thread_;
  AppIdentity app_;
  window_host::WindowHost windows_;
  bridge::Transport transport_;  // the bridge's schemes
  tray::Trays trays_;
  services::SystemServices services_;
};

}  // namespace gtk
