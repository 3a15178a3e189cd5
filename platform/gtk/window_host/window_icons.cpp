#include "gtk/window_host/window_icons.hpp"

#include <cstdio>

namespace gtk::window_host {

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
    GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
    g_object_unref(stream);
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
