// Window and web-view signals: the navigation and new-window policy, closing, and the
// move/resize/focus events the shell hears about; and the shell's operations on one window.
#include "gtk/window_host/window.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/boundary.hpp"
#include "gtk/window_host/geometry.hpp"

namespace gtk::window_host {

namespace {

// Rounds to the nearest whole number but never below 1, so GTK never gets a zero or negative size:
// 799.6 gives 800, 0.4 and -3 both give 1.
int logical(double value) {
  return std::max(1, static_cast<int>(std::lround(value)));
}

// Removes every script first, so the new list replaces the old set instead of adding to it. Each
// script runs in the top frame only, at document start, and this code drops its own reference once
// the manager has the script.
void install_page_scripts(WebKitUserContentManager* content, const std::vector<std::string>& page_scripts) {
  webkit_user_content_manager_remove_all_scripts(content);
  for (const auto& source : page_scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
}

// `adopt` takes over the new manager's first reference, so nothing else needs to unref it.
GObjectPtr<WebKitUserContentManager> content_with(const std::vector<std::string>& page_scripts) {
  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  install_page_scripts(content.get(), page_scripts);
  return content;
}

// Null when the action carries no request; the policy helpers below turn null into an empty string
// before the shell's handlers see it.
const char* action_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  return request ? webkit_uri_request_get_uri(request) : nullptr;
}

}  // namespace

// ---- signals: each handler gets the Window

struct Window::Signals {
  // `data` is always the `this` that `connect_signals` registered.
  static Window& of(gpointer data) { return *static_cast<Window*>(data); }

  // With no handler in the spec, every navigation is allowed.
  static bool allow_navigation(Window& w, const char* uri) {
    if (!w.spec_.on_navigation) return true;
    return w.spec_.on_navigation(uri ? uri : "");
  }

  // With no handler, page-opened windows are refused. The features passed are always
  // default-constructed.
  static shell::NewWindowAnswer ask_new_window(Window& w, const char* uri) {
    if (!w.spec_.on_new_window) return shell::NewWindowAnswer::deny;
    return w.spec_.on_new_window(uri ? uri : "", shell::WindowFeatures{});
  }

  // TRUE means the decision was settled here. FALSE hands the other decision types (responses)
  // back to the engine.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto& w = of(data);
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
        // Only an explicit allow lets the window open; deny or anything else ignores the decision.
        if (ask_new_window(w, action_uri(action)) == shell::NewWindowAnswer::allow) {
          w.new_window_allowed_ = true;  // the engine asks `create` next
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
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    // `exchange` reads and clears the flag together, so one allowed new-window decision covers
    // exactly one `create`. For example, `window.open` arrives here with the flag false and is
    // asked here instead.
    auto& w = of(data);
    const bool asked = std::exchange(w.new_window_allowed_, false);
    // Returning null tells the engine no view was made, so nothing opens.
    if (!asked && ask_new_window(w, action_uri(action)) != shell::NewWindowAnswer::allow) return nullptr;
    // The owner keeps the new popup Window, and its view becomes the page's new window.
    return w.owner_.open_popup(w);
  }

  // Connected only for page-opened windows. The page's requested size is applied only when both
  // sides are positive; otherwise the constructor's 800×600 default stands.
  static void on_ready_to_show(WebKitWebView* view, gpointer data) {
    auto& w = of(data);
    WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
    GdkRectangle area{};
    webkit_window_properties_get_geometry(properties, &area);
    if (area.width > 0 && area.height > 0) gtk_window_resize(GTK_WINDOW(w.window_), area.width, area.height);
    gtk_widget_show_all(w.window_);
  }

  static void on_script_close(WebKitWebView*, gpointer data) {
    // Destroying the widget runs `on_destroy`, which has the owner free this Window.
    gtk_widget_destroy(of(data).window_);
  }

  // Returning TRUE keeps the window open. Without a label there is no shell window to ask, so
  // GTK's default close goes ahead.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto& w = of(data);
    if (w.label_.empty()) return FALSE;  // page-opened windows just close
    shell::BackendEvent event = shell::CloseRequested{w.label_};
    w.owner_.emit(event);  // may change `prevented`
    // The event is read back from the variant because the owner's handlers may have set
    // `prevented` on it.
    return std::get<shell::CloseRequested>(event).prevented ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto& w = of(data);
    // Placement and recovery stop first, and every handler tied to this Window is then
    // disconnected so no later signal reaches it. `forget` comes last because after it `w` no
    // longer exists.
    w.placement_.end();
    w.recovery_.stop();
    g_signal_handlers_disconnect_by_data(w.view_, &w);
    g_signal_handlers_disconnect_by_data(w.window_, &w);
    w.owner_.forget(w);  // frees `w`
  }

  // Keys before the page sees them, and those it left alone (window_keys.cpp).
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    return of(data).key_pressed(*event) ? TRUE : FALSE;
  }

  static gboolean on_key_press_after_page(GtkWidget*, GdkEventKey* event, gpointer data) {
    return of(data).key_left_by_page(*event) ? TRUE : FALSE;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto& w = of(data);
    // While a placement is pending, reporting waits for it; the constructor gives the placement
    // `report_geometry` as its callback.
    if (!w.label_.empty() && !w.placement_.pending()) w.report_geometry();
    return FALSE;
  }

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto& w = of(data);
    if (w.label_.empty()) return FALSE;
    // The placement learns of the map before `pending` is checked, so a placement that the map
    // completes is reported at once.
    w.placement_.mapped();
    if (!w.placement_.pending()) w.report_geometry();
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto& w = of(data);
    // Reports only when the focused bit itself changed, not on other state changes.
    if (event->changed_mask & GDK_WINDOW_STATE_FOCUSED)
      w.report_focus((event->new_window_state & GDK_WINDOW_STATE_FOCUSED) != 0);
    // A maximised placement ends when the state arrives, which may be after the last configure event.
    if (!w.label_.empty() && w.placement_.placing() && !w.placement_.pending()) w.report_geometry();
    return FALSE;
  }

  // Without a window manager no focused state arrives, but focus-change events do.
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
    of(data).report_focus(true);
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
    of(data).report_focus(false);
    return FALSE;
  }

  // What a handler that threw answers instead: a navigation nobody could check is refused, and a
  // close nobody could handle leaves the window as it is.
  static gboolean refuse_decision(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType, gpointer) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // TRUE stops GTK's default delete handling, so the window survives.
  static gboolean keep_window(GtkWidget*, GdkEvent*, gpointer) {
    return TRUE;
  }
};

// ---- creation

Window::Window(Owner& owner, const shell::WindowSpec& spec, const std::vector<std::string>& page_scripts,
               const WindowIcons& icons)
    : owner_(owner),
      label_(spec.label),
      spec_(spec),
      content_(content_with(page_scripts)),
      view_(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                                         "user-content-manager", content_.get(), nullptr))),
      window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      placement_(window_, [this] { report_geometry(); }),
      recovery_(view_, spec_) {
  // The initialisers rely on the member order in window.hpp: `content_` exists before `view_`
  // takes it, and `window_` before `placement_` is given it.
  GtkWindow* gtk_window = GTK_WINDOW(window_);
  gtk_window_set_title(gtk_window, spec.title.c_str());
  // Spec sizes go through `logical`, so a width of 0 still gives a 1-pixel default.
  gtk_window_set_default_size(gtk_window, logical(spec.width), logical(spec.height));
  // Minimum hints are set only when either minimum is given; the missing one becomes 1.
  if (spec.min_width || spec.min_height) {
    GdkGeometry hints{};
    hints.min_width = logical(spec.min_width.value_or(1));
    hints.min_height = logical(spec.min_height.value_or(1));
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  icons.apply(gtk_window);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Signals are connected last, once the view sits inside the window.
  connect_signals();
}

// `label_` stays empty and `content_` stays null here; `spec_` is default-constructed apart from
// the two policies copied below.
Window::Window(Owner& owner, const Window& opener, const WindowIcons& icons)
    : owner_(owner),
      view_(WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener.view_))),
      window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      placement_(window_, [this] { report_geometry(); }),
      recovery_(view_, spec_) {
  spec_.on_navigation = opener.spec_.on_navigation;  // the opener's policy follows the page
  spec_.on_new_window = opener.spec_.on_new_window;
  gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(opener.window_));
  // A starting size until `ready-to-show` gives the page's own.
  gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
  icons.apply(GTK_WINDOW(window_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  connect_signals();
}

// Handlers are wrapped so that no exception unwinds through the toolkit's frames.
void Window::connect_signals() {
  using core::c_callback;
  using S = Signals;
  // The second template argument is the fallback used when the first handler throws.
  g_signal_connect(view_, "decide-policy", G_CALLBACK((c_callback<S::on_decide_policy, S::refuse_decision>)), this);
  g_signal_connect(view_, "create", G_CALLBACK(c_callback<S::on_create>), this);
  // Page-opened windows get the engine's show and script-close signals. Labelled windows get the
  // window's key handling and page recovery instead.
  if (label_.empty()) {
    g_signal_connect(view_, "ready-to-show", G_CALLBACK(c_callback<S::on_ready_to_show>), this);
    g_signal_connect(view_, "close", G_CALLBACK(c_callback<S::on_script_close>), this);
  } else {
    g_signal_connect(window_, "key-press-event", G_CALLBACK(c_callback<S::on_key_press>), this);
    // Connected after the default handler, which passes the key to the page, so it sees only the
    // keys the page left alone.
    g_signal_connect_after(window_, "key-press-event", G_CALLBACK(c_callback<S::on_key_press_after_page>), this);
    recovery_.watch();
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK((c_callback<S::on_delete, S::keep_window>)), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(c_callback<S::on_destroy>), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(c_callback<S::on_configure>), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(c_callback<S::on_map>), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(c_callback<S::on_window_state>), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(c_callback<S::on_focus_in>), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(c_callback<S::on_focus_out>), this);
}

void Window::load() {
  webkit_web_view_load_uri(view_, spec_.url.c_str());
  // Only the view is shown here; the toplevel is shown by the placement once creation is done.
  gtk_widget_show(GTK_WIDGET(view_));
  placement_.show_when_created();
}

// ---- what the shell hears

void Window::emit(shell::BackendEvent event) {
  owner_.emit(event);
}

// Compares against the last values sent, so a repeated configure event is silent. The first call
// always reports both, because the optionals start empty.
void Window::report_geometry() {
  const shell::Position position = outer_position(window_);
  const shell::Size size = inner_size(window_);
  if (last_position_ != position) {
    last_position_ = position;
    emit(shell::WindowMoved{label_, position});
  }
  if (last_size_ != size) {
    last_size_ = size;
    emit(shell::WindowResized{label_, size});
  }
}

void Window::report_focus(bool focused) {
  // Page-opened windows never report. Because both window-state and focus events land here, the
  // duplicate check keeps one change to one event.
  if (label_.empty() || last_focused_ == focused) return;
  last_focused_ = focused;
  emit(shell::WindowFocused{label_, focused});
}

// ---- the shell's operations

void Window::show() {
  placement_.show();
}

void Window::hide() {
  // The placement hears of the hide before the widget actually hides.
  placement_.hiding();
  gtk_widget_hide(window_);
}

void Window::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_));
}

void Window::focus() {
  // Runs the placement's show before presenting, so focusing a hidden window also shows it.
  placement_.show();
  gtk_window_present(GTK_WINDOW(window_));
}

void Window::eval_script(std::string_view script) {
  // The length is passed, so the view need not be null-terminated. With no callback, the result is
  // discarded.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

shell::WindowGeometry Window::geometry() const {
  shell::WindowGeometry g;
  g.outer_position = outer_position(window_);
  g.inner_size = inner_size(window_);
  GtkWindow* gtk_window = GTK_WINDOW(window_);
  g.maximized = gtk_window_is_maximized(gtk_window);
  // Before the window is realised there is no GdkWindow, so minimized and fullscreen keep their
  // defaults.
  if (GdkWindow* gdk_window = gtk_widget_get_window(window_)) {
    const GdkWindowState state = gdk_window_get_state(gdk_window);
    g.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    g.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  // A window whose show is deferred until creation already counts as visible.
  g.visible = gtk_widget_get_visible(window_) || placement_.showing_when_created();  // shown once created
  g.decorated = gtk_window_get_decorated(gtk_window);
  return g;
}

void Window::set_geometry(const shell::WindowGeometry& geometry, bool set_position) {
  GtkWindow* gtk_window = GTK_WINDOW(window_);
  // The shell's sizes are divided by this scale to get GTK's units: an inner width of 1600 at
  // scale 2 asks for 800, and an x of 301 becomes 150.5, which `lround` makes 151.
  const double scale = scale_of(window_);
  // When the placement takes this request, the requested values count as already reported, so the
  // configure event that confirms them is not sent back.
  if (placement_.expect(geometry, set_position)) {
    // What the shell asked for is what it knows; only a difference once placed is news to it.
    if (set_position) last_position_ = geometry.outer_position;
    last_size_ = geometry.inner_size;
  }
  gtk_window_set_decorated(gtk_window, geometry.decorated);
  gtk_window_resize(gtk_window, logical(geometry.inner_size.width / scale),
                    logical(geometry.inner_size.height / scale));
  if (set_position)
    gtk_window_move(gtk_window, static_cast<int>(std::lround(geometry.outer_position.x / scale)),
                    static_cast<int>(std::lround(geometry.outer_position.y / scale)));
  // Both states are always set one way or the other, so a geometry without them clears any
  // existing maximise or fullscreen.
  if (geometry.maximized)
    gtk_window_maximize(gtk_window);
  else
    gtk_window_unmaximize(gtk_window);
  if (geometry.fullscreen)
    gtk_window_fullscreen(gtk_window);
  else
    gtk_window_unfullscreen(gtk_window);
}

void Window::set_page_scripts(const std::vector<std::string>& scripts) {
  install_page_scripts(content_.get(), scripts);
}

void Window::set_icons(const WindowIcons& icons) {
  icons.apply(GTK_WINDOW(window_));
}

void Window::destroy() {
  // Runs `on_destroy` synchronously, which frees this Window; callers must not touch it
  // afterwards.
  gtk_widget_destroy(window_);
}

}  // namespace gtk::window_host
