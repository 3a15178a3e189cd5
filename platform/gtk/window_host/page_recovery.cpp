// Reloads after the web process ended, with a wait that grows while it keeps ending; retries after
// the network let a load fail, at once when the network changes.
#include "gtk/window_host/page_recovery.hpp"

#include <chrono>
#include <utility>

#include "core/boundary.hpp"

namespace gtk::window_host {

// The view's and the network monitor's handlers; each gets the PageRecovery.
struct PageRecovery::Signals {
  static PageRecovery& of(gpointer data) { return *static_cast<PageRecovery*>(data); }

  static gboolean reload_page(gpointer data) {
    auto& r = of(data);
    r.reload_source_ = 0;
    const std::string address = r.spec_.reload_address ? r.spec_.reload_address(r.shown_address_) : r.spec_.url;
    webkit_web_view_load_uri(r.view_, address.c_str());
    return G_SOURCE_REMOVE;
  }

  // Working out the address threw: try again after the next wait rather than leave the view blank.
  static gboolean reload_page_later(gpointer data) {
    auto& r = of(data);
    if (r.reload_source_ == 0) r.schedule(r.reload_source_, r.reload_backoff_, reload);
    return G_SOURCE_REMOVE;
  }

  static constexpr GSourceFunc reload = core::c_callback<reload_page, reload_page_later>;

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& r = of(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || r.reload_source_ != 0) return;
    r.schedule(r.reload_source_, r.reload_backoff_, reload);
  }

  static gboolean retry_load(gpointer data) {
    auto& r = of(data);
    r.retry_source_ = 0;
    r.error_page_pending_ = false;
    webkit_web_view_load_uri(r.view_, r.retry_address_.c_str());
    return G_SOURCE_REMOVE;
  }

  // Any change counts: a network that only reaches the service (no default route) is one too.
  static void on_network_changed(GNetworkMonitor*, gboolean, gpointer data) {
    auto& r = of(data);
    if (r.retry_source_ != 0) r.load_now();
  }

  // Only the network's failures are retried: not a navigation our policy refused, not a load
  // cancelled for another one, not an address the engine cannot load at all. A page that answers
  // with an error status has loaded and never comes here.
  static bool is_network_failure(const GError* error) {
    if (error == nullptr || error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
        error->domain == WEBKIT_DOWNLOAD_ERROR)
      return false;
    return !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
           !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) &&
           !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST) &&
           !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto& r = of(data);
    if (uri == nullptr || !is_network_failure(error)) return FALSE;
    if (!r.watching_network_) {
      // Watched from the first failure on, so a start with the network up never opens the monitor.
      g_signal_connect(g_network_monitor_get_default(), "network-changed",
                       G_CALLBACK(core::c_callback<on_network_changed>), &r);
      r.watching_network_ = true;
    }
    r.retry_address_ = uri;
    r.error_page_pending_ = true;  // the engine shows its error text next, which is no page of ours
    if (r.retry_source_ == 0) r.schedule(r.retry_source_, r.retry_backoff_, core::c_callback<retry_load>);
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& r = of(data);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (std::exchange(r.error_page_pending_, false)) return;
    r.reload_backoff_.loaded(shell::ReloadBackoff::Clock::now());
    r.retry_backoff_.reset();
    if (r.retry_source_ != 0) g_source_remove(std::exchange(r.retry_source_, 0));
  }

  static void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri != nullptr && *uri != '\0') of(data).shown_address_ = uri;
  }
};

PageRecovery::PageRecovery(WebKitWebView* view, const shell::WindowSpec& spec) : view_(view), spec_(spec) {}

void PageRecovery::schedule(guint& source, shell::ReloadBackoff& backoff, GSourceFunc load) {
  const auto wait = backoff.ended(shell::ReloadBackoff::Clock::now());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
  source = g_timeout_add(static_cast<guint>(ms), load, this);
}

// Handlers are wrapped so that no exception unwinds through the toolkit's frames.
void PageRecovery::watch() {
  using core::c_callback;
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(c_callback<Signals::on_web_process_terminated>), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(c_callback<Signals::on_load_changed>), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(c_callback<Signals::on_load_failed>), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(c_callback<Signals::on_uri_changed>), this);
}

void PageRecovery::load_now() {
  if (retry_source_ != 0) {
    g_source_remove(std::exchange(retry_source_, 0));
    Signals::retry_load(this);
  } else if (reload_source_ != 0) {
    g_source_remove(std::exchange(reload_source_, 0));
    Signals::reload(this);
  } else {
    webkit_web_view_reload(view_);
  }
}

void PageRecovery::stop() {
  if (reload_source_ != 0) g_source_remove(std::exchange(reload_source_, 0));
  if (retry_source_ != 0) g_source_remove(std::exchange(retry_source_, 0));
  if (watching_network_) g_signal_handlers_disconnect_by_data(g_network_monitor_get_default(), this);
  g_signal_handlers_disconnect_by_data(view_, this);
}

}  // namespace gtk::window_host
