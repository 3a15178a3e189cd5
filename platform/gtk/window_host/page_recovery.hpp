// A page that could not stay, loaded again: after its web process ended, and after a load that the
// network let fail.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "shell/reload_backoff.hpp"
#include "shell/types.hpp"

namespace gtk::window_host {

// The engine starts no new web process by itself, and shows its error text for a failed load:
// either way the view stays as it is until it is given a page. Main thread only.
class PageRecovery {
 public:
  // `spec` (the window's) names the address to load after a crash; it outlives this object.
  PageRecovery(WebKitWebView* view, const shell::WindowSpec& spec);
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;

  // Follows the view's loads and its web process from now on.
  void watch();
  // A load that waits for its turn, now; otherwise the page again.
  void load_now();
  // The window is going away: nothing more is loaded or followed.
  void stop();

 private:
  struct Signals;
  void schedule(guint& source, shell::ReloadBackoff& backoff, GSourceFunc load);

  WebKitWebView* view_;
  const shell::WindowSpec& spec_;
  // A page load waiting for its turn after the web process ended (a GLib source, 0 for none).
  guint reload_source_ = 0;
  // The page's last address: the view forgets it when its web process ends.
  std::string shown_address_;
  shell::ReloadBackoff reload_backoff_;
  // The top page failed to load (offline, server down): the same address again, after a wait
  // that grows while it keeps failing, or as soon as the network changes.
  guint retry_source_ = 0;
  std::string retry_address_;
  shell::ReloadBackoff retry_backoff_;
  bool watching_network_ = false;
  bool error_page_pending_ = false;  // the next commit is the engine's error text for the failed load
};

}  // namespace gtk::window_host
