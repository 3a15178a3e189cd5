// Desktop notifications through the freedesktop notification server on the session bus.
#pragma once

#include <string_view>

#include <gio/gio.h>

#include "core/result.hpp"

namespace gtk_services {

class Notifier {
 public:
  Notifier() = default;
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Shows one notification from `app_id`, which also names its icon and desktop entry, and waits for
  // the server's answer, at most about a second (main thread included): the caller needs to know
  // whether it was shown. No server → the bus's error text.
  core::Status show(std::string_view app_id, std::string_view title, std::string_view body, bool quiet = false);

 private:
  GDBusConnection* bus_ = nullptr;  // the shared session connection, kept rather than reopened per call
};

}  // namespace gtk_services
