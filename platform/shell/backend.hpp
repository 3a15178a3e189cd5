// What a windowing backend (GTK, headless) provides to the shell. Every method but `post`,
// `quit` and `is_main_thread` is called on the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "shell/invoke.hpp"
#include "shell/types.hpp"

namespace shell {

struct CloseRequested {
  std::string label;
  bool prevented = false;  // set by the shell to keep the window open
};
struct WindowMoved {
  std::string label;
  Position position;
};
struct WindowResized {
  std::string label;
  Size size;
};
struct WindowFocused {
  std::string label;
  bool focused = false;
};
struct Reopen {
  bool has_visible_windows = false;
};
// The window's quit key: the app exits with code 0 through the exit event, as `exit(0)` does.
struct QuitRequested {};

using BackendEvent =
    std::variant<CloseRequested, WindowMoved, WindowResized, WindowFocused, Reopen, QuitRequested, TrayMenuEvent,
                 TrayIconEvent, HotKeyEvent, NotificationClicked>;

struct Asset {
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
};

// The shell's side, called by the backend on the main thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  virtual void on_backend_event(BackendEvent& event) = 0;
  // A request under the shell's own scheme; path begins with "/".
  virtual std::optional<Asset> on_asset_request(std::string_view path) = 0;
  // The refusal of a call that the grant table does not cover, known before its body is read
  // (the body is not looked at); nothing when it may go on.
  virtual std::optional<std::string> refuse_invoke(const InvokeRequest& request) = 0;
  // A page call over the bridge; checked again here.
  virtual void on_invoke(InvokeRequest request, InvokeResponder responder) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Event loop. `run` calls `on_ready` once the loop has started and returns the exit code
  // handed to `quit`.
  virtual int run(BackendHost& host, std::function<void()> on_ready) = 0;
  virtual void quit(int code) = 0;                      // any thread
  virtual void post(std::function<void()> task) = 0;   // any thread; tasks run in order
  virtual bool is_main_thread() const = 0;             // any thread

  // The application's identifier (its bundle identifier), for the desktop's view of the app.
  virtual void set_application_id(std::string_view id) = 0;
  // The application's name as people read it ("Quelto"), for the desktop's lists and notifications.
  virtual void set_application_name(std::string_view name) = 0;
  // Page scripts injected at document start into the main frame of every web view.
  virtual void set_page_scripts(std::vector<std::string> scripts) = 0;
  virtual void set_default_window_icon(const IconImage& icon) = 0;
  // Larger renderings of that icon, PNG-encoded; the desktop picks the size it shows.
  virtual void set_window_icon_sizes(const std::vector<std::span<const std::uint8_t>>& pngs) = 0;

  // Windows, found by label.
  virtual core::Status create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual core::Status show_window(std::string_view label) = 0;
  virtual core::Status hide_window(std::string_view label) = 0;
  virtual core::Status unminimize_window(std::string_view label) = 0;
  virtual core::Status focus_window(std::string_view label) = 0;
  virtual core::Status eval_script(std::string_view label, std::string_view script) = 0;
  virtual core::Status set_badge(std::string_view label, std::optional<std::int64_t> count) = 0;
  virtual core::Result<WindowGeometry> window_geometry(std::string_view label) const = 0;
  // Applies decorations, the outer position (only when `set_position`), the inner size, maximized
  // and full-screen state; never shows, hides or minimises.
  virtual core::Status set_window_geometry(std::string_view label, const WindowGeometry& geometry,
                                           bool set_position) = 0;
  // Destroys every window and drops its handlers; the app has ended.
  virtual void release_windows() = 0;
  // Whether any corner of the rectangle lies on a connected display.
  virtual bool is_on_a_display(Position position, Size size) const = 0;

  // Tray icon and its menu.
  virtual core::Status create_tray(const TraySpec& spec) = 0;
  virtual bool has_tray(std::string_view id) const = 0;
  virtual core::Status set_tray_title(std::string_view id, const std::optional<std::string>& title) = 0;
  virtual core::Status set_tray_tooltip(std::string_view id, std::string_view tooltip) = 0;
  virtual core::Status set_menu_item_enabled(std::string_view item_id, bool enabled) = 0;
  virtual core::Status set_menu_item_text(std::string_view item_id, std::string_view text) = 0;
  virtual void remove_trays() = 0;

  // System services.
  virtual core::Status register_hot_key(const HotKey& key) = 0;
  virtual core::Status open_url(std::string_view url) = 0;
  // Shows a notification from the application, choosing it raises `NotificationClicked`. Returns
  // at once; `done` gets the outcome on the main thread when the notification service has
  // answered (possibly before this returns). `quiet`: the service is asked to play no sound.
  using NotificationDone = std::function<void(core::Status shown)>;
  virtual void show_notification(std::string_view title, std::string_view body, bool quiet,
                                 NotificationDone done) = 0;
};

// Defined by the backend library the executable links.
std::unique_ptr<Backend> make_default_backend();

}  // namespace shell
