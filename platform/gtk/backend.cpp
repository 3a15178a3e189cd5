// Backend core: the GTK main loop, hops onto it, page scripts and the window icon.
#include <cstdio>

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

GtkBackend::GtkBackend() : main_thread_(std::this_thread::get_id()) {}

GtkBackend::~GtkBackend() {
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
  // Both parts of WM_CLASS are the id, which the installed desktop entry names as its StartupWMClass.
  // GTK's start-up sets the class part to the capitalised program name, so this comes after it.
  if (!application_id_.empty()) gdk_set_program_class(application_id_.c_str());
  load_test_trust();
  setup_web_context();
  if (icon_) gtk_window_set_default_icon(icon_.get());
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
  for (const auto& source : page_scripts_) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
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
  gtk_window_set_default_icon(icon_.get());
  for (auto& [label, window] : windows_) gtk_window_set_icon(GTK_WINDOW(window->window), icon_.get());
}

}  // namespace gtk_backend

std::unique_ptr<shell::Backend> shell::make_default_backend() {
  return std::make_unique<gtk_backend::GtkBackend>();
}
