// Backend core: the GTK main loop, hops onto it, page scripts and the window icon.
#include <cstdio>
#include <utility>

#include "core/boundary.hpp"
#include "core/startup_trace.hpp"
#include "gtk/gtk_backend.hpp"

namespace gtk_backend {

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

GtkBackend::GtkBackend()
    : main_thread_(std::this_thread::get_id()),
      transport_([this](WebKitWebView* view) -> std::optional<std::string> {
        if (const Window* window = find_by_view(view)) return window->label;
        return std::nullopt;
      }),
      trays_([this](std::string item_id) { emit(shell::TrayMenuEvent{std::move(item_id)}); },
             [this](shell::TrayIconEvent event) { emit(std::move(event)); }),
      services_(
          app_, [this](std::uint32_t id, shell::HotKeyState state) { emit(shell::HotKeyEvent{id, state}); },
          [this] { emit(shell::NotificationClicked{}); }) {}

GtkBackend::~GtkBackend() {
  transport_.detach();  // the schemes no longer reach this backend
  if (gtk_ready_ && is_main_thread()) release_windows();
}

int GtkBackend::run(shell::BackendHost& host, std::function<void()> on_ready) {
  main_thread_ = std::this_thread::get_id();
  host_ = &host;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("cannot open a display\n", stderr);
    host_ = nullptr;
    return 1;
  }
  gtk_ready_ = true;
  core::startup_trace("gtk initialised");
  // The class part of WM_CLASS is what window switchers show: the product's name. Docks match the
  // instance part, the id, to the desktop entry's StartupWMClass. GTK's start-up sets the class to
  // the capitalised program name, so this comes after it.
  if (!app_.name.empty())
    gdk_set_program_class(app_.name.c_str());
  else if (!app_.id.empty())
    gdk_set_program_class(app_.id.c_str());
  load_test_trust();
  transport_.attach(host);
  if (icon_) apply_icons(nullptr);
  core::startup_trace("web context ready");

  add_idle(std::move(on_ready));
  gtk_main();
  // Windows stay until `release_windows`: the shell still reads their geometry on exit.
  return exit_code_.load();
}

void GtkBackend::quit(int code) {
  exit_code_ = code;
  add_idle([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void GtkBackend::post(std::function<void()> task) {
  add_idle(std::move(task));
}

bool GtkBackend::is_main_thread() const {
  return main_thread_.load() == std::this_thread::get_id();
}

void GtkBackend::emit(shell::BackendEvent& event) {
  if (host_) host_->on_backend_event(event);
}

void GtkBackend::emit(shell::BackendEvent&& event) {
  emit(event);
}

void GtkBackend::install_page_scripts(WebKitUserContentManager* content) const {
  webkit_user_content_manager_remove_all_scripts(content);
  const auto add = [content](const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  for (const auto& source : page_scripts_) add(transport_.with_call_key(source));
}

void GtkBackend::set_page_scripts(std::vector<std::string> scripts) {
  page_scripts_ = std::move(scripts);
  // Open views pick the new set up on their next load.
  for (auto& [label, window] : windows_) install_page_scripts(window->content.get());
}

void GtkBackend::set_default_window_icon(const shell::IconImage& icon) {
  const auto pixels = icon.rgba();
  const std::size_t needed = std::size_t{icon.width()} * icon.height() * 4;
  if (icon.width() == 0 || icon.height() == 0 || pixels.size() < needed) return;
  GBytes* bytes = g_bytes_new(pixels.data(), needed);  // copied: borrowed pixels may go away
  icon_ = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width(), icon.height(), icon.width() * 4));
  g_bytes_unref(bytes);
  if (!gtk_ready_) return;  // applied in `run`
  apply_icons(nullptr);
  for (auto& [label, window] : windows_) apply_icons(GTK_WINDOW(window->window));
}

void GtkBackend::set_window_icon_sizes(const std::vector<std::span<const std::uint8_t>>& pngs) {
  larger_icons_.clear();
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
        larger_icons_.push_back(
            GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(pixbuf, width / 2, height / 2, GDK_INTERP_HYPER)));
      larger_icons_.push_back(GObjectPtr<GdkPixbuf>::adopt(pixbuf));
    }
    if (error != nullptr) {
      std::fprintf(stderr, "window icon: %s\n", error->message);
      g_error_free(error);
    }
  }
  if (!gtk_ready_) return;
  apply_icons(nullptr);
  for (auto& [label, window] : windows_) apply_icons(GTK_WINDOW(window->window));
}

// For a window, or (nullptr) as every new window's default.
void GtkBackend::apply_icons(GtkWindow* window) const {
  if (!icon_) return;
  GList* list = g_list_prepend(nullptr, icon_.get());
  for (const auto& icon : larger_icons_) list = g_list_append(list, icon.get());
  if (window != nullptr)
    gtk_window_set_icon_list(window, list);
  else
    gtk_window_set_default_icon_list(list);
  g_list_free(list);
}

void GtkBackend::set_application_id(std::string_view id) {
  app_.id = std::string(id);
  // The instance part of WM_CLASS, which the desktop entry names as its StartupWMClass (the class
  // part is the product's name: see run()).
  g_set_prgname(app_.id.c_str());
}

void GtkBackend::set_application_name(std::string_view name) {
  app_.name = std::string(name);
  static bool named = false;  // GLib takes it once per process
  if (!name.empty() && !std::exchange(named, true)) g_set_application_name(app_.name.c_str());
}

// ---- the tray (tray/)

core::Status GtkBackend::create_tray(const shell::TraySpec& spec) {
  return trays_.create(spec, app_.name);
}

bool GtkBackend::has_tray(std::string_view id) const { return trays_.has(id); }

core::Status GtkBackend::set_tray_title(std::string_view id, const std::optional<std::string>& title) {
  return trays_.set_title(id, title);
}

core::Status GtkBackend::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  return trays_.set_tooltip(id, tooltip);
}

core::Status GtkBackend::set_menu_item_enabled(std::string_view item_id, bool enabled) {
  return trays_.set_item_enabled(item_id, enabled);
}

core::Status GtkBackend::set_menu_item_text(std::string_view item_id, std::string_view text) {
  return trays_.set_item_text(item_id, text);
}

void GtkBackend::remove_trays() { trays_.remove_all(); }

std::optional<std::string> GtkBackend::tray_item_for_key(const GdkEventKey& event) const {
  return trays_.item_for_key(event);
}

// ---- system services (services/)

core::Status GtkBackend::register_hot_key(const shell::HotKey& key) {
  return services_.register_hot_key(key);
}

void GtkBackend::show_notification(std::string_view title, std::string_view body, bool quiet,
                                   NotificationDone done) {
  services_.show_notification(title, body, quiet, std::move(done));
}

core::Status GtkBackend::set_badge(std::string_view label, std::optional<std::int64_t> count) {
  if (find(label) == nullptr) return core::error("no window " + std::string(label));
  services_.set_badge(count);
  return {};
}

core::Status GtkBackend::open_url(std::string_view url) {
  return services_.open_url(url);
}

}  // namespace gtk_backend

std::unique_ptr<shell::Backend> shell::make_default_backend() {
  return std::make_unique<gtk_backend::GtkBackend>();
}
