// Window and web-view signals: the navigation and new-window policy, closing, and the
// move/resize/focus events the shell hears about.
#include "core/boundary.hpp"
#include "gtk/gtk_backend.hpp"

namespace gtk_backend {

namespace {

bool allow_navigation(Window& w, const char* uri) {
  if (!w.spec.on_navigation) return true;
  return w.spec.on_navigation(uri ? uri : "");
}

shell::NewWindowAnswer ask_new_window(Window& w, const char* uri) {
  if (!w.spec.on_new_window) return shell::NewWindowAnswer::deny;
  return w.spec.on_new_window(uri ? uri : "", shell::WindowFeatures{});
}

const char* action_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  return request ? webkit_uri_request_get_uri(request) : nullptr;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& w = *static_cast<Window*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Fires for the top page and every frame alike; a refused one leaves the page as it was.
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      if (allow_navigation(w, action_uri(action)))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      if (ask_new_window(w, action_uri(action)) == shell::NewWindowAnswer::allow) {
        w.new_window_allowed = true;  // the engine asks `create` next
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    default:
      return FALSE;  // responses: the engine's own handling
  }
}

// window.open comes here directly, without a new-window decision.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  const bool asked = std::exchange(w.new_window_allowed, false);
  if (!asked && ask_new_window(w, action_uri(action)) != shell::NewWindowAnswer::allow) return nullptr;
  return w.backend->open_popup(w, action);
}

void on_ready_to_show(WebKitWebView* view, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
  GdkRectangle area{};
  webkit_window_properties_get_geometry(properties, &area);
  if (area.width > 0 && area.height > 0) gtk_window_resize(GTK_WINDOW(w.window), area.width, area.height);
  gtk_widget_show_all(w.window);
}

void on_script_close(WebKitWebView*, gpointer data) {
  gtk_widget_destroy(static_cast<Window*>(data)->window);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (w.label.empty()) return FALSE;  // page-opened windows just close
  shell::BackendEvent event = shell::CloseRequested{w.label};
  w.backend->emit(event);  // may change `prevented`
  return std::get<shell::CloseRequested>(event).prevented ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  end_placement(*w);
  if (w->reload_source != 0) g_source_remove(std::exchange(w->reload_source, 0));
  if (w->retry_source != 0) g_source_remove(std::exchange(w->retry_source, 0));
  if (w->watching_network) g_signal_handlers_disconnect_by_data(g_network_monitor_get_default(), w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->window, w);
  w->backend->forget(w);  // frees `w`
}

void schedule(Window& w, guint& source, shell::ReloadBackoff& backoff, GSourceFunc load) {
  const auto wait = backoff.ended(shell::ReloadBackoff::Clock::now());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
  source = g_timeout_add(static_cast<guint>(ms), load, &w);
}

gboolean reload_page(gpointer data);

// Working out the address threw: try again after the next wait rather than leave the view blank.
gboolean reload_page_later(gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (w.reload_source == 0)
    schedule(w, w.reload_source, w.reload_backoff, core::c_callback<reload_page, reload_page_later>);
  return G_SOURCE_REMOVE;
}

gboolean reload_page(gpointer data) {
  auto& w = *static_cast<Window*>(data);
  w.reload_source = 0;
  const std::string address = w.spec.reload_address ? w.spec.reload_address(w.shown_address) : w.spec.url;
  webkit_web_view_load_uri(w.view, address.c_str());
  return G_SOURCE_REMOVE;
}

// The engine starts no new web process by itself: the view stays blank until it is given a page.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || w.reload_source != 0) return;
  schedule(w, w.reload_source, w.reload_backoff, core::c_callback<reload_page, reload_page_later>);
}

gboolean retry_load(gpointer data) {
  auto& w = *static_cast<Window*>(data);
  w.retry_source = 0;
  w.error_page_pending = false;
  webkit_web_view_load_uri(w.view, w.retry_address.c_str());
  return G_SOURCE_REMOVE;
}

// A load that waits for its turn, now: the user asked, or the network came back.
void load_now(Window& w) {
  if (w.retry_source != 0) {
    g_source_remove(std::exchange(w.retry_source, 0));
    retry_load(&w);
  } else if (w.reload_source != 0) {
    g_source_remove(std::exchange(w.reload_source, 0));
    core::c_callback<reload_page, reload_page_later>(&w);
  } else {
    webkit_web_view_reload(w.view);
  }
}

// Any change counts: a network that only reaches the service (no default route) is one too.
void on_network_changed(GNetworkMonitor*, gboolean, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (w.retry_source != 0) load_now(w);
}

// Only the network's failures are retried: not a navigation our policy refused, not a load
// cancelled for another one, not an address the engine cannot load at all. A page that answers
// with an error status has loaded and never comes here.
bool is_network_failure(const GError* error) {
  if (error == nullptr || error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR)
    return false;
  return !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
         !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) &&
         !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST) &&
         !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (uri == nullptr || !is_network_failure(error)) return FALSE;
  if (!w.watching_network) {
    // Watched from the first failure on, so a start with the network up never opens the monitor.
    g_signal_connect(g_network_monitor_get_default(), "network-changed",
                     G_CALLBACK(core::c_callback<on_network_changed>), &w);
    w.watching_network = true;
  }
  w.retry_address = uri;
  w.error_page_pending = true;  // the engine shows its error text next, which is no page of ours
  if (w.retry_source == 0) schedule(w, w.retry_source, w.retry_backoff, core::c_callback<retry_load>);
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (std::exchange(w.error_page_pending, false)) return;
  w.reload_backoff.loaded(shell::ReloadBackoff::Clock::now());
  w.retry_backoff.reset();
  if (w.retry_source != 0) g_source_remove(std::exchange(w.retry_source, 0));
}

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && *uri != '\0') static_cast<Window*>(data)->shown_address = uri;
}

void report_focus(Window& w, bool focused) {
  if (w.label.empty() || w.last_focused == focused) return;
  w.last_focused = focused;
  w.backend->emit(shell::WindowFocused{w.label, focused});
}

void toggle_fullscreen(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window != nullptr && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN) != 0)
    gtk_window_unfullscreen(window);
  else
    gtk_window_fullscreen(window);
}

// The keys the default application menu gives a window elsewhere, and the tray menu's keys. They
// come before the page, as menu keys do; every other key (the edit keys among them) goes on to it.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  GtkWindow* window = GTK_WINDOW(w.window);
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (mods == GDK_CONTROL_MASK && key == GDK_KEY_q) {
    w.backend->emit(shell::QuitRequested{});
  } else if (mods == GDK_CONTROL_MASK && key == GDK_KEY_w) {
    gtk_window_close(window);  // the same close request as the title bar's button
  } else if (mods == GDK_CONTROL_MASK && key == GDK_KEY_m) {
    gtk_window_iconify(window);
  } else if (mods == 0 && key == GDK_KEY_F11) {
    toggle_fullscreen(window);
  } else if ((mods == 0 && key == GDK_KEY_F5) || (mods == GDK_CONTROL_MASK && key == GDK_KEY_r)) {
    load_now(w);
  } else if (auto item = w.backend->tray_item_for_key(*event)) {
    w.backend->emit(shell::TrayMenuEvent{std::move(*item)});
  } else {
    return FALSE;
  }
  return TRUE;
}

// Undo and redo, which the engine binds to no key itself. They come after the page, so a page
// with its own undo handles the keys first; the engine hands back the keys a page left alone.
gboolean on_key_press_after_page(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (mods == GDK_CONTROL_MASK && key == GDK_KEY_z) {
    webkit_web_view_execute_editing_command(w.view, WEBKIT_EDITING_COMMAND_UNDO);
  } else if ((mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && key == GDK_KEY_z) ||
             (mods == GDK_CONTROL_MASK && key == GDK_KEY_y)) {
    webkit_web_view_execute_editing_command(w.view, WEBKIT_EDITING_COMMAND_REDO);
  } else {
    return FALSE;
  }
  return TRUE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (!w.label.empty() && !placement_pending(w)) report_geometry(w);
  return FALSE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (w.label.empty()) return FALSE;
  on_mapped(w);
  if (!placement_pending(w)) report_geometry(w);
  return FALSE;
}

}  // namespace

void report_geometry(Window& w) {
  const shell::Position position = outer_position(w);
  const shell::Size size = inner_size(w);
  if (w.last_position != position) {
    w.last_position = position;
    w.backend->emit(shell::WindowMoved{w.label, position});
  }
  if (w.last_size != size) {
    w.last_size = size;
    w.backend->emit(shell::WindowResized{w.label, size});
  }
}

namespace {

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (event->changed_mask & GDK_WINDOW_STATE_FOCUSED)
    report_focus(w, (event->new_window_state & GDK_WINDOW_STATE_FOCUSED) != 0);
  // A maximised placement ends when the state arrives, which may be after the last configure event.
  if (!w.label.empty() && w.placing && !placement_pending(w)) report_geometry(w);
  return FALSE;
}

// Without a window manager no focused state arrives, but focus-change events do.
gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  report_focus(*static_cast<Window*>(data), true);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  report_focus(*static_cast<Window*>(data), false);
  return FALSE;
}

// What a handler that threw answers instead: a navigation nobody could check is refused, and a
// close nobody could handle leaves the window as it is.
gboolean refuse_decision(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType, gpointer) {
  webkit_policy_decision_ignore(decision);
  return TRUE;
}
gboolean keep_window(GtkWidget*, GdkEvent*, gpointer) {
  return TRUE;
}

}  // namespace

// Handlers are wrapped so that no exception unwinds through the toolkit's frames.
void GtkBackend::connect_signals(Window& w) {
  using core::c_callback;
  g_signal_connect(w.view, "decide-policy", G_CALLBACK((c_callback<on_decide_policy, refuse_decision>)), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(c_callback<on_create>), &w);
  if (w.label.empty()) {
    g_signal_connect(w.view, "ready-to-show", G_CALLBACK(c_callback<on_ready_to_show>), &w);
    g_signal_connect(w.view, "close", G_CALLBACK(c_callback<on_script_close>), &w);
  } else {
    g_signal_connect(w.window, "key-press-event", G_CALLBACK(c_callback<on_key_press>), &w);
    g_signal_connect_after(w.window, "key-press-event", G_CALLBACK(c_callback<on_key_press_after_page>), &w);
    g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(c_callback<on_web_process_terminated>), &w);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(c_callback<on_load_changed>), &w);
    g_signal_connect(w.view, "load-failed", G_CALLBACK(c_callback<on_load_failed>), &w);
    g_signal_connect(w.view, "notify::uri", G_CALLBACK(c_callback<on_uri_changed>), &w);
  }
  g_signal_connect(w.window, "delete-event", G_CALLBACK((c_callback<on_delete, keep_window>)), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(c_callback<on_destroy>), &w);
  g_signal_connect(w.window, "configure-event", G_CALLBACK(c_callback<on_configure>), &w);
  g_signal_connect(w.window, "map-event", G_CALLBACK(c_callback<on_map>), &w);
  g_signal_connect(w.window, "window-state-event", G_CALLBACK(c_callback<on_window_state>), &w);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(c_callback<on_focus_in>), &w);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(c_callback<on_focus_out>), &w);
}

}  // namespace gtk_backend
