// A window's geometry as the shell counts it: physical pixels.
#pragma once

#include <gtk/gtk.h>

#include "shell/types.hpp"

namespace gtk::window_host {

int scale_of(GtkWidget* window);  // at least 1
// The frame's top-left corner.
shell::Position outer_position(GtkWidget* window);
// The content's size.
shell::Size inner_size(GtkWidget* window);

}  // namespace gtk::window_host
