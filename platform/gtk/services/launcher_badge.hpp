// The count on the program's dock or launcher icon, announced on the session bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "gtk/services/session_bus.hpp"

namespace gtk::services {

// Main thread only; never waits for the bus.
class LauncherBadge {
 public:
  // `bundle_id` names the program's desktop entry (<bundle_id>.desktop).
  explicit LauncherBadge(std::string bundle_id);

  // A count shows it; none hides the badge. Sent once the session bus is reached; without one,
  // nothing is shown and nothing is said, as for a dock that is not running.
  void set(std::optional<std::int64_t> count);

  static constexpr const char* kObjectPath = "/app/quelto/desktop/LauncherEntry";

 private:
  std::string app_uri_;
  // Kept so a signal still queued is not lost with the last reference to the shared connection.
  SessionBus bus_;
};

}  // namespace gtk::services
