// Labelled windows: creation, the shell's operations by label, and the windows pages open.
#include "gtk/window_host/window_host.hpp"

#include <algorithm>

namespace gtk::window_host {

namespace {

// The error every operation by label returns for an unknown label.
std::unexpected<std::string> no_window(std::string_view label) {
  return core::error("no window labelled `" + std::string(label) + "`");
}

// `op` on the window labelled `label`, if there is one.
template <class Op>
core::Status on_window(Window* window, std::string_view label, Op op) {
  // A null window gives the error; otherwise `op` runs and the empty Status means success.
  if (window == nullptr) return no_window(label);
  op(*window);
  return {};
}

}  // namespace

WindowHost::WindowHost(Emit emit, MenuItemForKey menu_item_for_key)
    : emit_(std::move(emit)), menu_item_for_key_(std::move(menu_item_for_key)) {}

void WindowHost::load_test_trust() {
  test_trust_.load();
}

void WindowHost::start() {
  started_ = true;
  // Null applies the icon as the default for every new window.
  icons_.apply(nullptr);
}

void WindowHost::set_page_scripts(std::vector<std::string> scripts) {
  page_scripts_ = std::move(scripts);
  // Only labelled windows get the new set; popups keep what they had.
  for (auto& [label, window] : windows_) window->set_page_scripts(page_scripts_);
}

void WindowHost::set_default_icon(const shell::IconImage& icon) {
  // An image without all its pixels changes nothing. Before `start`, the icon is only stored.
  if (!icons_.set(icon)) return;
  if (!started_) return;  // applied in `start`
  icons_.apply(nullptr);
  for (auto& [label, window] : windows_) window->set_icons(icons_);
}

void WindowHost::set_icon_sizes(const std::vector<std::span<const std::uint8_t>>& pngs) {
  // Replaces the larger sizes every time, whatever `set_default_icon` did.
  icons_.set_larger(pngs);
  if (!started_) return;
  icons_.apply(nullptr);
  for (auto& [label, window] : windows_) window->set_icons(icons_);
}

Window* WindowHost::find(std::string_view label) const {
  // The `std::less<>` comparator lets a string_view search without building a string.
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::optional<std::string> WindowHost::label_of_view(WebKitWebView* view) const {
  // A linear scan; popups are never found, since only labelled windows are searched.
  for (const auto& [label, window] : windows_)
    if (window->view() == view) return label;
  return std::nullopt;
}

WebKitWebView* WindowHost::web_view(std::string_view label) const {
  const Window* window = find(label);
  return window ? window->view() : nullptr;
}

// ---- Window::Owner

void WindowHost::emit(shell::BackendEvent& event) {
  emit_(event);
}

std::optional<std::string> WindowHost::menu_item_for_key(const GdkEventKey& event) {
  return menu_item_for_key_(event);
}

GtkWidget* WindowHost::open_popup(Window& opener) {
  // The popup is stored before its view is returned, so `forget` finds it when it is destroyed.
  popups_.push_back(std::make_unique<Window>(owner(), opener, icons_));
  return GTK_WIDGET(popups_.back()->view());
}

void WindowHost::forget(Window& window) {
  // A label entry counts only if it holds this very Window. A popup's empty label is never a key,
  // because `create_window` refuses empty labels, so popups fall through to the vector.
  if (const auto it = windows_.find(window.label()); it != windows_.end() && it->second.get() == &window) {
    windows_.erase(it);
    return;
  }
  std::erase_if(popups_, [&window](const auto& p) { return p.get() == &window; });
}

// ---- the shell's operations

void WindowHost::release_windows() {
  std::vector<Window*> windows;
  // A snapshot is taken because each `destroy` erases its Window from `windows_` or `popups_`,
  // which would break iteration over the containers themselves.
  for (const auto& [label, window] : windows_) windows.push_back(window.get());
  for (const auto& popup : popups_) windows.push_back(popup.get());
  for (Window* window : windows) window->destroy();  // each one's destroy handler forgets it
}

core::Status WindowHost::create_window(const shell::WindowSpec& spec) {
  if (!started_) return core::error("the event loop is not running");
  // An empty label is refused, so `forget` can tell labelled windows from popups.
  if (spec.label.empty()) return core::error("a window needs a label");
  if (find(spec.label) != nullptr) return core::error("a window labelled `" + spec.label + "` already exists");
  // The URL's host is trusted before the view exists or loads.
  test_trust_.trust_host(spec.url);
  auto owned = std::make_unique<Window>(owner(), spec, page_scripts_, icons_);
  Window& window = *owned;
  // The window is in the map before `load` starts its page.
  windows_.emplace(spec.label, std::move(owned));
  window.load();
  return {};
}

core::Status WindowHost::show_window(std::string_view label) {
  return on_window(find(label), label, [&](Window& w) { w.show(); });
}

core::Status WindowHost::hide_window(std::string_view label) {
  return on_window(find(label), label, [&](Window& w) { w.hide(); });
}

core::Status WindowHost::unminimize_window(std::string_view label) {
  return on_window(find(label), label, [&](Window& w) { w.unminimize(); });
}

core::Status WindowHost::focus_window(std::string_view label) {
  return on_window(find(label), label, [&](Window& w) { w.focus(); });
}

core::Status WindowHost::eval_script(std::string_view label, std::string_view script) {
  return on_window(find(label), label, [&](Window& w) { w.eval_script(script); });
}

core::Result<shell::WindowGeometry> WindowHost::window_geometry(std::string_view label) const {
  const Window* w = find(label);
  if (!w) return no_window(label);
  return w->geometry();
}

core::Status WindowHost::set_window_geometry(std::string_view label, const shell::WindowGeometry& geometry,
                                             bool set_position) {
  return on_window(find(label), label, [&](Window& w) { w.set_geometry(geometry, set_position); });
}

bool WindowHost::is_on_a_display(shell::Position position, shell::Size size) const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
  // 64-bit values keep `x + width` from overflowing int.
  const std::int64_t left = position.x, top = position.y;
  const std::int64_t right = left + size.width, bottom = top + size.height;
  const std::int64_t corners[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
  const int monitors = gdk_display_get_n_monitors(display);
  for (int i = 0; i < monitors; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // A scale below 1 is taken as 1. Monitor geometry is scaled up to compare with the shell's
    // pixels: a 1920×1080 monitor at scale 2 spans 0 to 3840 across.
    const std::int64_t scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    const std::int64_t x0 = area.x * scale, y0 = area.y * scale;
    const std::int64_t x1 = x0 + area.width * scale, y1 = y0 + area.height * scale;
    for (const auto& c : corners)
      if (c[0] >= x0 && c[0] < x1 && c[1] >= y0 && c[1] < y1) return true;
  }
  return false;
}

}  // namespace gtk::window_host
