// Windows coming on the screen: where a restore or a hide left them, and a first window that fits
// the work area. Their placement's configure events are kept from the shell.
#include <algorithm>

#include "core/boundary.hpp"
#include "gtk/gtk_backend.hpp"

namespace gtk_backend {

namespace {

// How long a window manager may take to put a mapped window where it was asked to.
constexpr guint kPlacementWait = 5000;  // ms

int scale_of(const Window& w) {
  return std::max(1, gtk_widget_get_scale_factor(w.window));
}

void finish(Window& w) {
  if (w.placing && w.placing->deadline != 0) g_source_remove(w.placing->deadline);
  w.placing.reset();
}

gboolean placement_deadline(gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (w.placing) w.placing->deadline = 0;
  finish(w);
  report_geometry(w);
  return G_SOURCE_REMOVE;
}

GdkRectangle work_area(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return area;
}

GdkMonitor* primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  return monitor != nullptr ? monitor : gdk_display_get_monitor(display, 0);
}

// Before the first map the frame is unknown: the content alone fits.
void fit_content(Window& w) {
  GdkMonitor* monitor = primary_monitor();
  if (monitor == nullptr) return;
  const GdkRectangle area = work_area(monitor);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
  if (width > area.width || height > area.height)
    gtk_window_resize(GTK_WINDOW(w.window), std::min(width, area.width), std::min(height, area.height));
}

// Mapped, with the window manager's frame around it: the whole frame fits.
void fit_frame(Window& w) {
  GdkWindow* gdk_window = gtk_widget_get_window(w.window);
  GdkDisplay* display = gdk_display_get_default();
  if (gdk_window == nullptr || display == nullptr) return;
  const GdkRectangle area = work_area(gdk_display_get_monitor_at_window(display, gdk_window));
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
  const int excess_x = std::max(0, frame.width - area.width), excess_y = std::max(0, frame.height - area.height);
  if (excess_x > 0 || excess_y > 0) gtk_window_resize(GTK_WINDOW(w.window), width - excess_x, height - excess_y);
  const int frame_width = frame.width - excess_x, frame_height = frame.height - excess_y;
  const int x = std::clamp(frame.x, area.x, std::max(area.x, area.x + area.width - frame_width));
  const int y = std::clamp(frame.y, area.y, std::max(area.y, area.y + area.height - frame_height));
  if (x != frame.x || y != frame.y) gtk_window_move(GTK_WINDOW(w.window), x, y);
}

bool shown(const Window& w) {
  return gtk_widget_get_visible(w.window);
}

}  // namespace

void expect_placement(Window& w, const shell::WindowGeometry& geometry, bool set_position) {
  w.fit_pending = false;
  if (shown(w)) return;
  finish(w);
  w.placing.emplace();
  w.placing->maximized = geometry.maximized;
  w.placing->fullscreen = geometry.fullscreen;
  if (set_position) w.placing->position = geometry.outer_position;
  // What the shell asked for is what it knows; only a difference once placed is news to it.
  if (set_position) w.last_position = geometry.outer_position;
  w.last_size = geometry.inner_size;
}

bool placement_pending(Window& w) {
  if (!w.placing) return false;
  Placement& p = *w.placing;
  GdkWindow* gdk_window = gtk_widget_get_window(w.window);
  if (!p.mapped || gdk_window == nullptr) return true;
  const GdkWindowState state = gdk_window_get_state(gdk_window);
  const bool maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  const bool fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (maximized != p.maximized || fullscreen != p.fullscreen) return true;
  if (p.position && !maximized && !fullscreen && outer_position(w) != *p.position) return true;
  finish(w);
  return false;
}

void remember_place(Window& w) {
  w.hidden_at.reset();
  if (!shown(w)) return;
  GdkWindow* gdk_window = gtk_widget_get_window(w.window);
  const GdkWindowState state = gdk_window != nullptr ? gdk_window_get_state(gdk_window) : GdkWindowState{};
  if ((state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) return;
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
  w.hidden_at.emplace(x, y);
}

void show_in_place(Window& w) {
  if (w.first_show != 0) g_source_remove(std::exchange(w.first_show, 0));
  if (shown(w)) return;
  if (w.fit_pending) fit_content(w);
  // A window manager places a window that is mapped again as if it were new.
  if (const auto at = std::exchange(w.hidden_at, std::nullopt)) {
    gtk_window_move(GTK_WINDOW(w.window), at->first, at->second);
    finish(w);
    w.placing.emplace();
    const int scale = scale_of(w);
    w.placing->position = shell::Position{at->first * scale, at->second * scale};
  }
  gtk_widget_show(w.window);
}

void on_mapped(Window& w) {
  if (std::exchange(w.fit_pending, false)) fit_frame(w);
  if (!w.placing) return;
  w.placing->mapped = true;
  // A window manager may place a window that is mapped again as if it were new, whatever it was
  // asked before; once mapped, it follows a move.
  if (const auto& target = w.placing->position; target && outer_position(w) != *target) {
    const int scale = scale_of(w);
    gtk_window_move(GTK_WINDOW(w.window), target->x / scale, target->y / scale);
  }
  if (w.placing->deadline == 0)
    w.placing->deadline = g_timeout_add(kPlacementWait, core::c_callback<placement_deadline>, &w);
}

void end_placement(Window& w) {
  finish(w);
  if (w.first_show != 0) g_source_remove(std::exchange(w.first_show, 0));
}

}  // namespace gtk_backend
