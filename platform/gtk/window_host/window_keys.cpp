// The keys a window answers itself: those the default application menu gives a window elsewhere,
// the tray menu's keys, and undo and redo.
#include "gtk/window_host/window.hpp"

namespace gtk::window_host {

namespace {

void toggle_fullscreen(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window != nullptr && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN) != 0)
    gtk_window_unfullscreen(window);
  else
    gtk_window_fullscreen(window);
}

}  // namespace

// They come before the page, as menu keys do; every other key (the edit keys among them) goes on
// to it.
bool Window::key_pressed(const GdkEventKey& event) {
  GtkWindow* window = GTK_WINDOW(window_);
  const guint mods = event.state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event.keyval);
  if (mods == GDK_CONTROL_MASK && key == GDK_KEY_q) {
    emit(shell::QuitRequested{});
  } else if (mods == GDK_CONTROL_MASK && key == GDK_KEY_w) {
    gtk_window_close(window);  // the same close request as the title bar's button
  } else if (mods == GDK_CONTROL_MASK && key == GDK_KEY_m) {
    gtk_window_iconify(window);
  } else if (mods == 0 && key == GDK_KEY_F11) {
    toggle_fullscreen(window);
  } else if ((mods == 0 && key == GDK_KEY_F5) || (mods == GDK_CONTROL_MASK && key == GDK_KEY_r)) {
    recovery_.load_now();
  } else if (auto item = owner_.menu_item_for_key(event)) {
    emit(shell::TrayMenuEvent{std::move(*item)});
  } else {
    return false;
  }
  return true;
}

// Undo and redo, which the engine binds to no key itself. They come after the page, so a page
// with its own undo handles the keys first; the engine hands back the keys a page left alone.
bool Window::key_left_by_page(const GdkEventKey& event) {
  const guint mods = event.state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event.keyval);
  if (mods == GDK_CONTROL_MASK && key == GDK_KEY_z) {
    webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_UNDO);
  } else if ((mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && key == GDK_KEY_z) ||
             (mods == GDK_CONTROL_MASK && key == GDK_KEY_y)) {
    webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_REDO);
  } else {
    return false;
  }
  return true;
}

}  // namespace gtk::window_host
