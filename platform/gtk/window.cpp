// Labelled windows: creation with their web view, the simple window operations and geometry.
#include <algorithm>
#include <cmath>

#include "core/boundary.hpp"
#include "gtk/gtk_backend.hpp"

namespace gtk_backend {

namespace {

// The toolkit's scale factor, kept at least 1 so that dividing by it in set_window_geometry is
// always defined.
int scale_of(const Window& window) {
  return std::max(1, gtk_widget_get_scale_factor(window.window));
}

std::unexpected<std::string> no_window(std::string_view label) {
  return core::error("no window labelled `" + std::string(label) + "`");
}

// Rounds to the nearest whole logical pixel and never below 1, so 0.4 gives 1 and 799.6 gives 800.
int logical(double value) {
  return std::max(1, static_cast<int>(std::lround(value)));
}

// Clears the stored source id first, because the source ends here by returning G_SOURCE_REMOVE;
// hide_window and window_geometry read a nonzero id as a show still to come.
gboolean show_after_creation(gpointer data) {
  auto& w = *static_cast<Window*>(data);
  w.first_show = 0;
  show_in_place(w);
  return G_SOURCE_REMOVE;
}

}  // namespace

// Uses the frame's corner once realised, so window decorations are counted; before that, GTK's
// requested position. Both are logical and come back multiplied by the scale.
shell::Position outer_position(const Window& window) {
  const int scale = scale_of(window);
  GdkWindow* gdk_window = gtk_widget_get_window(window.window);
  int x = 0, y = 0;
  if (gdk_window != nullptr && gtk_widget_get_realized(window.window)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    x = frame.x;
    y = frame.y;
  } else {
    gtk_window_get_position(GTK_WINDOW(window.window), &x, &y);
  }
  return {x * scale, y * scale};
}

// The content area's logical size times the scale, clamped at zero before the unsigned conversion.
shell::Size inner_size(const Window& window) {
  const int scale = scale_of(window);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window.window), &width, &height);
  return {static_cast<std::uint32_t>(std::max(0, width * scale)),
          static_cast<std::uint32_t>(std::max(0, height * scale))};
}

Window* GtkBackend::find(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Searches labelled windows only; popups are never found here.
Window* GtkBackend::find_by_view(WebKitWebView* view) const {
  for (const auto& [label, window] : windows_)
    if (window->view == view) return window.get();
  return nullptr;
}

// A popup's label stays empty and create_window refuses empty labels, so only a labelled window
// matches both the label and this exact pointer; anything else is looked for among the popups.
void GtkBackend::forget(Window* window) {
  if (const auto it = windows_.find(window->label); it != windows_.end() && it->second.get() == window) {
    windows_.erase(it);
    return;
  }
  std::erase_if(popups_, [window](const auto& p) { return p.get() == window; });
}

// Widgets are gathered first because each destroy handler erases its Window from windows_ or
// popups_, which would break iteration over those containers.
void GtkBackend::release_windows() {
  std::vector<GtkWidget*> widgets;
  for (const auto& [label, window] : windows_) widgets.push_back(window->window);
  for (const auto& popup : popups_) widgets.push_back(popup->window);
  for (GtkWidget* widget : widgets) gtk_widget_destroy(widget);  // each one's destroy handler forgets it
}

// Checks run before anything is built, so a refused call leaves no half-made window behind.
core::Status GtkBackend::create_window(const shell::WindowSpec& spec) {
  if (!gtk_ready_) return core::error("the event loop is not running");
  if (spec.label.empty()) return core::error("a window needs a label");
  if (find(spec.label) != nullptr) return core::error("a window labelled `" + spec.label + "` already exists");
  trust_test_host(spec.url);

  auto owned = std::make_unique<Window>();
  Window& w = *owned;
  w.backend = this;
  w.label = spec.label;
  w.spec = spec;
  w.content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  install_page_scripts(w.content.get());

  w.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(), "user-content-manager", w.content.get(), nullptr));
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(w.window);
  gtk_window_set_title(gtk_window, spec.title.c_str());
  gtk_window_set_default_size(gtk_window, logical(spec.width), logical(spec.height));
  // Hints are set only when a minimum was given; a missing side falls back to 1.
  if (spec.min_width || spec.min_height) {
    GdkGeometry hints{};
    hints.min_width = logical(spec.min_width.value_or(1));
    hints.min_height = logical(spec.min_height.value_or(1));
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  apply_icons(gtk_window);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));

  // The window is in the map before its signals are connected and its page starts loading, so
  // handlers that look it up by label or view find it.
  windows_.emplace(spec.label, std::move(owned));
  connect_signals(w);
  webkit_web_view_load_uri(w.view, spec.url.c_str());
  // Shown once its creator is done, so a restored geometry is there when it first maps: a window
  // manager takes a maximised window's normal size from the size it was mapped with.
  gtk_widget_show(GTK_WIDGET(w.view));
  w.fit_pending = true;
  // The idle source holds a pointer to the heap-owned Window; hide_window removes it if the window
  // is hidden before the show runs.
  w.first_show = g_idle_add_full(G_PRIORITY_DEFAULT, core::c_callback<show_after_creation>, &w, nullptr);
  return {};
}

// The popup shares the opener's related view and its navigation handlers but gets no label; it is
// owned by popups_ until its destroy handler forgets it.
GtkWidget* GtkBackend::open_popup(Window& opener, WebKitNavigationAction* action) {
  auto owned = std::make_unique<Window>();
  Window& w = *owned;
  w.backend = this;
  w.spec.on_navigation = opener.spec.on_navigation;  // the opener's policy follows the page
  w.spec.on_new_window = opener.spec.on_new_window;
  w.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener.view));
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_transient_for(GTK_WINDOW(w.window), GTK_WINDOW(opener.window));
  gtk_window_set_default_size(GTK_WINDOW(w.window), 800, 600);
  apply_icons(GTK_WINDOW(w.window));
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  (void)action;
  popups_.push_back(std::move(owned));
  connect_signals(w);
  return GTK_WIDGET(w.view);
}

bool GtkBackend::has_window(std::string_view label) const {
  return find(label) != nullptr;
}

core::Status GtkBackend::show_window(std::string_view label) {
  Window* w = find(label);
  if (!w) return no_window(label);
  show_in_place(*w);
  return {};
}

core::Status GtkBackend::hide_window(std::string_view label) {
  Window* w = find(label);
  if (!w) return no_window(label);
  // Cancelling the pending first show keeps the idle source from showing a window the caller has
  // just hidden.
  if (w->first_show != 0) g_source_remove(std::exchange(w->first_show, 0));  // hidden before it was shown
  remember_place(*w);
  gtk_widget_hide(w->window);
  return {};
}

core::Status GtkBackend::unminimize_window(std::string_view label) {
  Window* w = find(label);
  if (!w) return no_window(label);
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return {};
}

// Shown in place first, so a hidden window comes back where it was before it is raised.
core::Status GtkBackend::focus_window(std::string_view label) {
  Window* w = find(label);
  if (!w) return no_window(label);
  show_in_place(*w);
  gtk_window_present(GTK_WINDOW(w->window));
  return {};
}

core::Status GtkBackend::eval_script(std::string_view label, std::string_view script) {
  Window* w = find(label);
  if (!w) return no_window(label);
  // The script's length is passed explicitly, so the view needs no terminating NUL; no callback is
  // given, so results and errors are not reported.
  webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

core::Result<shell::WindowGeometry> GtkBackend::window_geometry(std::string_view label) const {
  const Window* w = find(label);
  if (!w) return no_window(label);
  shell::WindowGeometry g;
  g.outer_position = outer_position(*w);
  g.inner_size = inner_size(*w);
  GtkWindow* gtk_window = GTK_WINDOW(w->window);
  g.maximized = gtk_window_is_maximized(gtk_window);
  // Minimised and fullscreen are only read from a realised window; otherwise they keep the
  // struct's defaults.
  if (GdkWindow* gdk_window = gtk_widget_get_window(w->window)) {
    const GdkWindowState state = gdk_window_get_state(gdk_window);
    g.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    g.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  // A window whose first show is still queued counts as visible.
  g.visible = gtk_widget_get_visible(w->window) || w->first_show != 0;  // shown once created
  g.decorated = gtk_window_get_decorated(gtk_window);
  return g;
}

core::Status GtkBackend::set_window_geometry(std::string_view label, const shell::WindowGeometry& geometry,
                                             bool set_position) {
  Window* w = find(label);
  if (!w) return no_window(label);
  GtkWindow* gtk_window = GTK_WINDOW(w->window);
  const double scale = scale_of(*w);
  // Announced before any change, so the configure events these calls cause are counted as
  // placement rather than the user's moves.
  expect_placement(*w, geometry, set_position);
  gtk_window_set_decorated(gtk_window, geometry.decorated);
  // Physical pixels become logical ones: an inner width of 2560 at scale 2 asks for 1280.
  gtk_window_resize(gtk_window, logical(geometry.inner_size.width / scale),
                    logical(geometry.inner_size.height / scale));
  if (set_position)
    gtk_window_move(gtk_window, static_cast<int>(std::lround(geometry.outer_position.x / scale)),
                    static_cast<int>(std::lround(geometry.outer_position.y / scale)));
  // The normal size is set before the maximised and fullscreen states, so it is what the window
  // returns to when they end.
  if (geometry.maximized)
    gtk_window_maximize(gtk_window);
  else
    gtk_window_unmaximize(gtk_window);
  if (geometry.fullscreen)
    gtk_window_fullscreen(gtk_window);
  else
    gtk_window_unfullscreen(gtk_window);
  return {};
}

// True when any of the four corners lies inside any monitor, both measured in physical pixels;
// with no display, false.
bool GtkBackend::is_on_a_display(shell::Position position, shell::Size size) const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
  // Sums are done in 64 bits so a far position plus a large size cannot overflow.
  const std::int64_t left = position.x, top = position.y;
  const std::int64_t right = left + size.width, bottom = top + size.height;
  const std::int64_t corners[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
  const int monitors = gdk_display_get_n_monitors(display);
  for (int i = 0; i < monitors; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const std::int64_t scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    const std::int64_t x0 = area.x * scale, y0 = area.y * scale;
    const std::int64_t x1 = x0 + area.width * scale, y1 = y0 + area.height * scale;
    // Edges are half-open: a 1920-wide window at x 0 has its right corners at 1920, outside a
    // monitor spanning 0 to 1920, yet its left corners still count.
    for (const auto& c : corners)
      if (c[0] >= x0 && c[0] < x1 && c[1] >= y0 && c[1] < y1) return true;
  }
  return false;
}

}  // namespace gtk_backend
