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

#include "gtk/bridge/transport.hpp"
#include "gtk/app_identity.hpp"
#include "gtk/gobject_ptr.hpp"
#include "gtk/services/system_services.hpp"
#include "gtk/tray/trays.hpp"
#include "shell/backend.hpp"
#include "shell/reload_backoff.hpp"

namespace gtk_backend {

class GtkBackend;

// Where the shell put a window that is not on the screen yet (a restore, or a show after a hide).
// Until the window stands there, its configure events are the placement's and not the user's: a
// window manager first puts a new window at a place of its own, and reports a maximised one's full
// size before it reports the state.
struct Placement {
  std::optional<shell::Position> position;  // the frame's top-left, physical pixels
  bool maximized = false;
  bool fullscreen = false;
  bool mapped = false;
  guint deadline = 0;  // ends the wait under a window manager that puts it elsewhere
};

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
  // The top page failed to load (offline, server down): the same address again, after a wait
  // that grows while it keeps failing, or as soon as the network changes.
  guint retry_source = 0;
  std::string retry_address;
  shell::ReloadBackoff retry_backoff;
  bool watching_network = false;
  // Placement (window_placement.cpp).
  std::optional<Placement> placing;
  std::optional<std::pair<int, int>> hidden_at;  // logical frame position when it was hidden
  bool fit_pending = false;                      // no geometry chosen yet: fit the work area
  guint first_show = 0;                          // shows it once its creator has placed it
  bool error_page_pending = false;  // the next commit is the engine's error text for the failed load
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

  // ---- used by the signal and scheme handlers (main thread)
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
  void load_test_trust();                        // services.cpp
  void trust_test_host(const std::string& url);  // services.cpp
  void install_page_scripts(WebKitUserContentManager* content) const;
  void apply_icons(GtkWindow* window) const;  // every size we have, or none

  shell::BackendHost* host_ = nullptr;
  std::atomic<int> exit_code_{0};
  std::atomic<std::thread::id> main_thread_;
  bool gtk_ready_ = false;
  GObjectPtr<GTlsCertificate> test_certificate_;
  std::vector<std::string> page_scripts_;
  Transport transport_;  // the bridge's schemes
  GObjectPtr<GdkPixbuf> icon_;
  std::vector<GObjectPtr<GdkPixbuf>> larger_icons_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  AppIdentity app_;
  gtk_services::Trays trays_;
  gtk_services::SystemServices services_;
  // Windows a page opened with the host's consent: no label, not reachable by the shell or the bridge.
  std::vector<std::unique_ptr<Window>> popups_;
};

// Geometry of a window in physical pixels: the frame's top-left corner and the content size.
shell::Position outer_position(const Window& window);
shell::Size inner_size(const Window& window);

// Tells the shell where the window now is and how big, when that changed (window_signals.cpp).
void report_geometry(Window& window);

// Placement of a window as it comes on the screen (window_placement.cpp).
// The shell chose the geometry of a window that is not shown.
void expect_placement(Window& window, const shell::WindowGeometry& geometry, bool set_position);
// True while the window's configure events still belong to its placement; ends the placement once
// the window stands where it was put.
bool placement_pending(Window& window);
// Shows the window where it was hidden; the first time, fitted into the work area unless the shell
// chose its geometry.
void show_in_place(Window& window);
void remember_place(Window& window);  // before a hide
void on_mapped(Window& window);       // the window manager has mapped it
void end_placement(Window& window);   // the window is going away

}  // namespace gtk_backend
