// The shell's windows: each a GtkWindow holding a WebKitWebView, found by label, and the windows
// their pages opened.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gtk/window_host/test_trust.hpp"
#include "gtk/window_host/window.hpp"
#include "gtk/window_host/window_icons.hpp"
#include "shell/backend.hpp"

namespace gtk::window_host {

// Main thread only.
class WindowHost final : private Window::Owner {
 public:
  using Emit = std::function<void(shell::BackendEvent& event)>;
  using MenuItemForKey = std::function<std::optional<std::string>(const GdkEventKey& event)>;

  // `emit`: the windows' events for the shell. `menu_item_for_key`: the tray menu item a key press
  // in a window stands for, if any.
  WindowHost(Emit emit, MenuItemForKey menu_item_for_key);
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // Before the first window: a test build's certificate (test_trust.hpp).
  void load_test_trust();
  // GTK is up: windows may be created, and the icon applies.
  void start();
  bool started() const { return started_; }

  // Scripts as they are injected; open views pick the new set up on their next load.
  void set_page_scripts(std::vector<std::string> scripts);
  void set_default_icon(const shell::IconImage& icon);
  void set_icon_sizes(const std::vector<std::span<const std::uint8_t>>& pngs);

  core::Status create_window(const shell::WindowSpec& spec);
  bool has_window(std::string_view label) const { return find(label) != nullptr; }
  core::Status show_window(std::string_view label);
  core::Status hide_window(std::string_view label);
  core::Status unminimize_window(std::string_view label);
  core::Status focus_window(std::string_view label);
  core::Status eval_script(std::string_view label, std::string_view script);
  core::Result<shell::WindowGeometry> window_geometry(std::string_view label) const;
  core::Status set_window_geometry(std::string_view label, const shell::WindowGeometry& geometry, bool set_position);
  // Destroys every window, the page-opened ones too.
  void release_windows();
  bool is_on_a_display(shell::Position position, shell::Size size) const;

  // The label of the labelled window showing `view`, if any.
  std::optional<std::string> label_of_view(WebKitWebView* view) const;
  // The web view of a labelled window, or null.
  WebKitWebView* web_view(std::string_view label) const;

 private:
  // Window::Owner
  void emit(shell::BackendEvent& event) override;
  std::optional<std::string> menu_item_for_key(const GdkEventKey& event) override;
  GtkWidget* open_popup(Window& opener) override;
  void forget(Window& window) override;

  Window::Owner& owner() { return *this; }  // what the windows made here reach
  Window* find(std::string_view label) const;

  Emit emit_;
  MenuItemForKey menu_item_for_key_;
  bool started_ = false;
  TestTrust test_trust_;
  std::vector<std::string> page_scripts_;
  WindowIcons icons_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  // Windows a page opened with the shell's consent: no label, not reachable by the shell or the bridge.
  std::vector<std::unique_ptr<Window>> popups_;
};

}  // namespace gtk::window_host
