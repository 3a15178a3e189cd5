#include "gtk/window_host/window_icons.hpp"

#include <cstdio>

namespace gtk::window_host {

namespace {

// Named as PNG: left to guess, GdkPixbuf asks GIO's content-type sniffing, which maps and reads the
// shared MIME database at start-up for this alone.
GdkPixbuf* decode_png(std::span<const std::uint8_t> png, GError** error) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", error);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), error);
  // Closed either way (a loader left open warns when finalised); the first error is the one kept.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? error : nullptr);
  if (written && closed) pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf != nullptr) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

bool WindowIcons::set(const shell::IconImage& icon) {
  const auto pixels = icon.rgba();
  const std::size_t needed = std::size_t{icon.width()} * icon.height() * 4;
  if (icon.width() == 0 || icon.height() == 0 || pixels.size() < needed) return false;
  GBytes* bytes = g_bytes_new(pixels.data(), needed);  // copied: borrowed pixels may go away
  icon_ = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width(), icon.height(), icon.width() * 4));
  g_bytes_unref(bytes);
  return true;
}

void WindowIcons::set_larger(const std::vector<std::span<const std::uint8_t>>& pngs) {
  larger_.clear();
  for (const auto& png : pngs) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = decode_png(png, &error);
    if (pixbuf != nullptr) {
      // Half size too, drawn down from the large one: switchers often show about 64 pixels. (X
      // takes no icon much above 128: GDK drops what exceeds a request.)
      const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
      if (width >= 128 && height >= 128)
        larger_.push_back(
            GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(pixbuf, width / 2, height / 2, GDK_INTERP_HYPER)));
      larger_.push_back(GObjectPtr<GdkPixbuf>::adopt(pixbuf));
    }
    if (error != nullptr) {
      std::fprintf(stderr, "window icon: %s\n", error->message);
      g_error_free(error);
    }
  }
}

void WindowIcons::apply(GtkWindow* window) const {
  if (!icon_) return;
  GList* list = g_list_prepend(nullptr, icon_.get());
  for (const auto& icon : larger_) list = g_list_append(list, icon.get());
  if (window != nullptr)
    gtk_window_set_icon_list(window, list);
  else
    gtk_window_set_default_icon_list(list);
  g_list_free(list);
}

}  // namespace gtk::window_host
