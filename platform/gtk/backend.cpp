// The GTK main loop and hops onto it, the app's identity, and each part of the shell's interface
// handed to the room that serves it.
#include <cstdio>
#include <utility>

#include "core/boundary.hpp"
#include "core/startup_trace.hpp"
#include "gtk/backend.hpp"

namespace gtk {

namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
  delete static_cast<Task*>(data);
}

// An idle source rather than g_main_context_invoke: that one runs the function inline when the
// caller owns the context, which would break posting order from the main thread, and would run
// it on a worker before the loop has started.
void add_idle(Task task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, core::c_callback<run_task>, new Task(std::move(task)), free_task);
}

}  // namespace

Backend::Backend()
    : main_thread_(std::this_thread::get_id()),
      windows_([this](shell::BackendEvent& event) { emit(event); },
               [this](const GdkEventKey& event) { return trays_.item_for_key(event); }),
      transport_([this](WebKitWebView* view) { return windows_.label_of_view(view); }),
      trays_([this](std::string item_id) { emit(shell::TrayMenuEvent{std::move(item_id)}); },
             [this](shell::TrayIconEvent event) { emit(std::move(event)); }),
      services_(
          app_, [this](std::uint32_t id, shell::HotKeyState state) { emit(shell::HotKeyEvent{id, state}); },
          [this] { emit(shell::NotificationClicked{}); }) {}

Backend::~Backend() {
  transport_.detach();  // the schemes no longer reach this backend
  if (windows_.started() && is_main_thread()) windows_.release_windows();
}

int Backend::run(shell::BackendHost& host, std::function<void()> on_ready) {
  main_thread_ = std::this_thread::get_id();
  host_ = &host;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("cannot open a display\n", stderr);
    host_ = nullptr;
    return 1;
  }
  core::startup_trace("gtk initialised");
  // The class part of WM_CLASS is what window switchers show: the product's name. Docks match the
  // instance part, the id, to the desktop entry's StartupWMClass. GTK's start-up sets the class to
  // the capitalised program name, so this comes after it.
  if (!app_.name.empty())
    gdk_set_program_class(app_.name.c_str());
  else if (!app_.id.empty())
    gdk_set_program_class(app_.id.c_str());
  windows_.load_test_trust();
  transport_.attach(host);
  windows_.start();
  core::startup_trace("web context ready");

  add_idle(std::move(on_ready));
  gtk_main();
  // Windows stay until `release_windows`: the shell still reads their geometry on exit.
  return exit_code_.load();
}

void Backend::quit(int code) {
  exit_code_ = code;
  add_idle([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void Backend::post(std::function<void()> task) {
  add_idle(std::move(task));
}

bool Backend::is_main_thread() const {
  return main_thread_.load() == std::this_thread::get_id();
}

void Backend::emit(shell::BackendEvent& event) {
  if (host_) host_->on_backend_event(event);
}

void Backend::emit(shell::BackendEvent&& event) {
  emit(event);
}

// ---- windows (window_host/)

void Backend::set_page_scripts(std::vector<std::string> scripts) {
  for (auto& script : scripts) script = transport_.with_call_key(std::move(script));
  windows_.set_page_scripts(std::move(scripts));
}

void Backend::set_default_window_icon(const shell::IconImage& icon) {
  windows_.set_default_icon(icon);
}

void Backend::set_window_icon_sizes(const std::vector<std::span<const std::uint8_t>>& pngs) {
  windows_.set_icon_sizes(pngs);
}

core::Status Backend::create_window(const shell::WindowSpec& spec) {
  return windows_.create_window(spec);
}

bool Backend::has_window(std::string_view label) const {
  return windows_.has_window(label);
}

core::Status Backend::show_window(std::string_view label) {
  return windows_.show_window(label);
}

core::Status Backend::hide_window(std::string_view label) {
  return windows_.hide_window(label);
}

core::Status Backend::unminimize_window(std::string_view label) {
  return windows_.unminimize_window(label);
}

core::Status Backend::focus_window(std::string_view label) {
  return windows_.focus_window(label);
}

core::Status Backend::eval_script(std::string_view label, std::string_view script) {
  return windows_.eval_script(label, script);
}

core::Result<shell::WindowGeometry> Backend::window_geometry(std::string_view label) const {
  return windows_.window_geometry(label);
}

core::Status Backend::set_window_geometry(std::string_view label, const shell::WindowGeometry& geometry,
                                             bool set_position) {
  return windows_.set_window_geometry(label, geometry, set_position);
}

void Backend::release_windows() {
  windows_.release_windows();
}

bool Backend::is_on_a_display(shell::Position position, shell::Size size) const {
  return windows_.is_on_a_display(position, size);
}

// ---- the app's identity

void Backend::set_application_id(std::string_view id) {
  app_.id = std::string(id);
  // The instance part of WM_CLASS, which the desktop entry names as its StartupWMClass (the class
  // part is the product's name: see run()).
  g_set_prgname(app_.id.c_str());
}

void Backend::set_application_name(std::string_view name) {
  app_.name = std::string(name);
  static bool named = false;  // GLib takes it once per process
  if (!name.empty() && !std::exchange(named, true)) g_set_application_name(app_.name.c_str());
}

// ---- the tray (tray/)

core::Status Backend::create_tray(const shell::TraySpec& spec) {
  return trays_.create(spec, app_.name);
}

bool Backend::has_tray(std::string_view id) const { return trays_.has(id); }

core::Status Backend::set_tray_title(std::string_view id, const std::optional<std::string>& title) {
  return trays_.set_title(id, title);
}

core::Status Backend::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  return trays_.set_tooltip(id, tooltip);
}

core::Status Backend::set_menu_item_enabled(std::string_view item_id, bool enabled) {
  return trays_.set_item_enabled(item_id, enabled);
}

core::Status Backend::set_menu_item_text(std::string_view item_id, std::string_view text) {
  return trays_.set_item_text(item_id, text);
}

void Backend::remove_trays() { trays_.remove_all(); }

// ---- system services (services/)

core::Status Backend::register_hot_key(const shell::HotKey& key) {
  return services_.register_hot_key(key);
}

void Backend::show_notification(std::string_view title, std::string_view body, bool quiet,
                                   NotificationDone done) {
  services_.show_notification(title, body, quiet, std::move(done));
}

core::Status Backend::set_badge(std::string_view label, std::optional<std::int64_t> count) {
  if (!windows_.has_window(label)) return core::error("no window " + std::string(label));
  services_.set_badge(count);
  return {};
}

core::Status Backend::open_url(std::string_view url) {
  return services_.open_url(url);
}

}  // namespace gtk

std::unique_ptr<shell::Backend> shell::make_default_backend() {
  return std::make_unique<gtk::Backend>();
}
