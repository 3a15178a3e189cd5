/*
 * Reports a GTK window's frame position and content size in physical pixels, multiplying the
 * toolkit's logical values by the widget's scale factor, which is taken as at least 1.
 */
#include "gtk/window_host/geometry.hpp"

#include <algorithm>

namespace gtk::window_host {

int scale_of(GtkWidget* window) {
  return std::max(1, gtk_widget_get_scale_factor(window));
}

shell::Position outer_position(GtkWidget* window) {
  const int scale = scale_of(window);
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  int x = 0, y = 0;
  if (gdk_window != nullptr && gtk_widget_get_realized(window)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    x = frame.x;
    y = frame.y;
  } else {
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  }
  // With scale 2, a frame at logical (100, 50) comes out as (200, 100); before realisation the
  // toolkit's own position stands in for the frame.
  return {x * scale, y * scale};
}

shell::Size inner_size(GtkWidget* window) {
  const int scale = scale_of(window);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  return {static_cast<std::uint32_t>(std::max(0, width * scale)),
          static_cast<std::uint32_t>(std::max(0, height * scale))};
}

}  // namespace gtk::window_host
