// One window and its web view: the shell's window operations on it, and the signals it answers
// (navigation and new-window policy, close, keys, focus, where it stands).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/gobject_ptr.hpp"
#include "gtk/window_host/page_recovery.hpp"
#include "gtk/window_host/placement.hpp"
#include "gtk/window_host/window_icons.hpp"
#include "shell/backend.hpp"

namespace gtk::window_host {

// Main thread only. It lives until its GtkWindow is destroyed, when it asks its owner to forget it.
class Window {
 public:
  // What a window needs of the room that made it.
  class Owner {
   public:
    // An event for the shell; the shell may answer in it (a close it prevents).
    virtual void emit(shell::BackendEvent& event) = 0;
    // The tray menu item whose key this key press is, if any.
    virtual std::optional<std::string> menu_item_for_key(const GdkEventKey& event) = 0;
    // A window for a page-opened window the shell allowed; gives the new web view.
    virtual GtkWidget* open_popup(Window& opener) = 0;
    // The GtkWindow is being destroyed: frees `window`.
    virtual void forget(Window& window) = 0;

   protected:
    ~Owner() = default;
  };

  // One of the shell's windows, labelled, with `page_scripts` injected into its pages; its page
  // loads on `load`.
  Window(Owner& owner, const shell::WindowSpec& spec, const std::vector<std::string>& page_scripts,
         const WindowIcons& icons);
  // A window a page opened: no label, the opener's policies, a view related to the opener's.
  Window(Owner& owner, const Window& opener, const WindowIcons& icons);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Empty for a page-opened window, which neither the shell nor the bridge reaches.
  const std::string& label() const { return label_; }
  WebKitWebView* view() const { return view_; }

  // Loads the page, and shows the window once its creator is done (placement.hpp).
  void load();
  void show();
  void hide();
  void unminimize();
  void focus();
  void eval_script(std::string_view script);
  shell::WindowGeometry geometry() const;
  void set_geometry(const shell::WindowGeometry& geometry, bool set_position);
  // Pages load with them from their next load on.
  void set_page_scripts(const std::vector<std::string>& scripts);
  void set_icons(const WindowIcons& icons);
  // Ends the window: its destroy handler has the owner forget it.
  void destroy();

 private:
  struct Signals;  // window.cpp

  void connect_signals();
  void emit(shell::BackendEvent event);
  // Tells the shell where the window now is and how big, when that changed.
  void report_geometry();
  void report_focus(bool focused);
  // window_keys.cpp: true when the key was the window's.
  bool key_pressed(const GdkEventKey& event);
  bool key_left_by_page(const GdkEventKey& event);

  Owner& owner_;
  std::string label_;
  shell::WindowSpec spec_;
  GObjectPtr<WebKitUserContentManager> content_;  // none for a page-opened window
  WebKitWebView* view_;
  GtkWidget* window_;  // owned by GTK (toplevel)
  // Last values reported to the shell, so repeated configure events stay quiet.
  std::optional<shell::Position> last_position_;
  std::optional<shell::Size> last_size_;
  std::optional<bool> last_focused_;
  // Set when a target=_blank navigation was allowed, so the engine's follow-up `create` isn't asked twice.
  bool new_window_allowed_ = false;
  Placement placement_;
  PageRecovery recovery_;
};

}  // namespace gtk::window_host
