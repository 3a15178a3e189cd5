// The app's icon on its windows: the default image and larger renderings of it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <gtk/gtk.h>

#include "gtk/gobject_ptr.hpp"
#include "shell/types.hpp"

namespace gtk::window_host {

class WindowIcons {
 public:
  // False, and nothing changes, for an image without all its pixels.
  bool set(const shell::IconImage& icon);
  // PNG-encoded; the desktop picks the size it shows.
  void set_larger(const std::vector<std::span<const std::uint8_t>>& pngs);
  // Every size we have, or none: on `window`, or (nullptr) as every new window's default.
  void apply(GtkWindow* window) const;

 private:
  GObjectPtr<GdkPixbuf> icon_;
  std::vector<GObjectPtr<GdkPixbuf>> larger_;
};

}  // namespace gtk::window_host
