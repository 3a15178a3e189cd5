// Windows coming on the screen: where a restore or a hide left them, and a first window that fits
// the work area. Their placement's configure events are kept from the shell.
#include "gtk/window_host/placement.hpp"

#include <algorithm>

#include "core/boundary.hpp"
#include "gtk/window_host/geometry.hpp"

namespace gtk::window_host {

namespace {

// How long a window manager may take to put a mapped window where it was asked to.
constexpr guint kPlacementWait = 5000;  // ms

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

}  // namespace

Placement::Placement(GtkWidget* window, std::function<void()> on_timeout)
    : window_(window), on_timeout_(std::move(on_timeout)) {}

void Placement::finish() {
  if (wait_ && wait_->deadline != 0) g_source_remove(wait_->deadline);
  wait_.reset();
}

gboolean Placement::on_deadline(gpointer self) {
  auto& p = *static_cast<Placement*>(self);
  if (p.wait_) p.wait_->deadline = 0;
  p.finish();
  p.on_timeout_();
  return G_SOURCE_REMOVE;
}

// Before the first map the frame is unknown: the content alone fits.
void Placement::fit_content() {
  GdkMonitor* monitor = primary_monitor();
  if (monitor == nullptr) return;
  const GdkRectangle area = work_area(monitor);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  if (width > area.width || height > area.height)
    gtk_window_resize(GTK_WINDOW(window_), std::min(width, area.width), std::min(height, area.height));
}

// Mapped, with the window manager's frame around it: the whole frame fits.
void Placement::fit_frame() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  GdkDisplay* display = gdk_display_get_default();
  if (gdk_window == nullptr || display == nullptr) return;
  const GdkRectangle area = work_area(gdk_display_get_monitor_at_window(display, gdk_window));
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  const int excess_x = std::max(0, frame.width - area.width), excess_y = std::max(0, frame.height - area.height);
  if (excess_x > 0 || excess_y > 0) gtk_window_resize(GTK_WINDOW(window_), width - excess_x, height - excess_y);
  const int frame_width = frame.width - excess_x, frame_height = frame.height - excess_y;
  const int x = std::clamp(frame.x, area.x, std::max(area.x, area.x + area.width - frame_width));
  const int y = std::clamp(frame.y, area.y, std::max(area.y, area.y + area.height - frame_height));
  if (x != frame.x || y != frame.y) gtk_window_move(GTK_WINDOW(window_), x, y);
}

bool Placement::shown() const {
  return gtk_widget_get_visible(window_);
}

bool Placement::expect(const shell::WindowGeometry& geometry, bool set_position) {
  fit_pending_ = false;
  if (shown()) return false;
  finish();
  wait_.emplace();
  wait_->maximized = geometry.maximized;
  wait_->fullscreen = geometry.fullscreen;
  if (set_position) wait_->position = geometry.outer_position;
  return true;
}

bool Placement::pending() {
  if (!wait_) return false;
  Wait& p = *wait_;
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!p.mapped || gdk_window == nullptr) return true;
  const GdkWindowState state = gdk_window_get_state(gdk_window);
  const bool maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  const bool fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (maximized != p.maximized || fullscreen != p.fullscreen) return true;
  if (p.position && !maximized && !fullscreen && outer_position(window_) != *p.position) return true;
  finish();
  return false;
}

gboolean Placement::on_created(gpointer self) {
  auto& p = *static_cast<Placement*>(self);
  p.first_show_ = 0;
  p.show();
  return G_SOURCE_REMOVE;
}

void Placement::show_when_created() {
  fit_pending_ = true;
  first_show_ = g_idle_add_full(G_PRIORITY_DEFAULT, core::c_callback<on_created>, this, nullptr);
}

void Placement::hiding() {
  if (first_show_ != 0) g_source_remove(std::exchange(first_show_, 0));  // hidden before it was shown
  hidden_at_.reset();
  if (!shown()) return;
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  const GdkWindowState state = gdk_window != nullptr ? gdk_window_get_state(gdk_window) : GdkWindowState{};
  if ((state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) return;
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  hidden_at_.emplace(x, y);
}

void Placement::show() {
  if (first_show_ != 0) g_source_remove(std::exchange(first_show_, 0));
  if (shown()) return;
  if (fit_pending_) fit_content();
  // A window manager places a window that is mapped again as if it were new.
  if (const auto at = std::exchange(hidden_at_, std::nullopt)) {
    gtk_window_move(GTK_WINDOW(window_), at->first, at->second);
    finish();
    wait_.emplace();
    const int scale = scale_of(window_);
    wait_->position = shell::Position{at->first * scale, at->second * scale};
  }
  gtk_widget_show(window_);
}

void Placement::mapped() {
  if (std::exchange(fit_pending_, false)) fit_frame();
  if (!wait_) return;
  wait_->mapped = true;
  // A window manager may place a window that is mapped again as if it were new, whatever it was
  // asked before; once mapped, it follows a move.
  if (const auto& target = wait_->position; target && outer_position(window_) != *target) {
    const int scale = scale_of(window_);
    gtk_window_move(GTK_WINDOW(window_), target->x / scale, target->y / scale);
  }
  if (wait_->deadline == 0) wait_->deadline = g_timeout_add(kPlacementWait, core::c_callback<on_deadline>, this);
}

void Placement::end() {
  finish();
  if (first_show_ != 0) g_source_remove(std::exchange(first_show_, 0));
}

}  // namespace gtk::window_host
