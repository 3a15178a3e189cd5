// The Linux backend: GTK 3 windows holding WebKitGTK web views, driven by the GTK main loop.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/gobject_ptr.hpp"
#include "gtk/launcher_badge.hpp"
#include "gtk/notifier.hpp"
#include "gtk/sni_tray.hpp"
#include "gtk/x11_hotkey.hpp"
#include "shell/backend.hpp"
#include "shell/reload_backoff.hpp"

namespace gtk_backend {

class GtkBackend;

// One labelled window and its web view. Signal handlers get a pointer to it; it lives until the
// GtkWindow is destroyed.
struct Window {
  GtkBackend* backend = nullptr;
  std::string label;
  shell::WindowSpec spec;
  GtkWidget* window = nullptr;  // owned by GTK (toplevel)
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitUserContentManager> content;
  // Last values reported to the host, so repeated configure events stay quiet.
  std::optional<shell::Position> last_position;
  std::optional<shell::Size> last_size;
  std::optional<bool> last_focused;
  // Set when a target=_blank navigation was allowed, so the engine's follow-up `create` isn't asked twice.
  bool new_window_allowed = false;
  // A page load waiting for its turn after the web process ended (a GLib source, 0 for none).
  guint reload_source = 0;
  // The page's last address: the view forgets it when its web process ends.
  std::string shown_address;
  shell::ReloadBackoff reload_backoff;
};

class GtkBackend final : public shell::Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  int run(shell::BackendHost& host, std::function<void()> on_ready) override;
  void quit(int code) override;
  void post(std::function<void()> task) override;
  bool is_main_thread() const override;

  void set_application_id(std::string_view id) override;
  void set_page_scripts(std::vector<std::string> scripts) override;
  void set_default_window_icon(const shell::IconImage& icon) override;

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
  core::Status show_notification(std::string_view app_id, std::string_view title, std::string_view body,
                                 bool quiet) override;

  // ---- used by the signal and scheme handlers (main thread)
  shell::BackendHost* host() const { return host_; }
  // What the page script's calls carry in their key header (call_key.hpp).
  const std::string& call_key() const { return call_key_; }
  void emit(shell::BackendEvent&& event);  // for events the host only hears about
  void emit(shell::BackendEvent& event);   // the host may answer in the event
  Window* find(std::string_view label) const;
  Window* find_by_view(WebKitWebView* view) const;
  void forget(Window* window);  // the GtkWindow is being destroyed
  // A window for a page-opened window the host allowed; gives the new web view.
  GtkWidget* open_popup(Window& opener, WebKitNavigationAction* action);
  void connect_signals(Window& window);
  // The tray menu item whose key (as the menu shows it) this key press is, if any.
  std::optional<std::string> tray_item_for_key(const GdkEventKey& event) const;

 private:
  void setup_web_context();                      // schemes.cpp
  void release_web_context();                    // schemes.cpp: the schemes no longer reach this backend
  void load_test_trust();                        // services.cpp
  void trust_test_host(const std::string& url);  // services.cpp
  void install_page_scripts(WebKitUserContentManager* content) const;

  shell::BackendHost* host_ = nullptr;
  std::atomic<int> exit_code_{0};
  std::atomic<std::thread::id> main_thread_;
  bool gtk_ready_ = false;
  WebKitWebContext* context_ = nullptr;  // the default context, never freed
  GObjectPtr<GTlsCertificate> test_certificate_;
  std::vector<std::string> page_scripts_;
  std::string call_key_;
  GObjectPtr<GdkPixbuf> icon_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  // System integration (services.cpp): trays by id, hot keys, notifications, the dock badge.
  std::string application_id_;
  std::map<std::string, std::unique_ptr<gtk_services::SniTray>, std::less<>> trays_;
  std::unique_ptr<gtk_services::X11HotKeys> hot_keys_;
  std::unique_ptr<gtk_services::Notifier> notifier_;
  std::unique_ptr<gtk_services::LauncherBadge> badge_;
  // Windows a page opened with the host's consent: no label, not reachable by the shell or the bridge.
  std::vector<std::unique_ptr<Window>> popups_;
};

// Geometry of a window in physical pixels: the frame's top-left corner and the content size.
shell::Position outer_position(const Window& window);
shell::Size inner_size(const Window& window);

}  // namespace gtk_backend
