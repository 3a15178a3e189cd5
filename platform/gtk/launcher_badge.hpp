// The count on the program's dock or launcher icon, announced on the session bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "core/result.hpp"

namespace gtk_services {

class LauncherBadge {
 public:
  // `bundle_id` names the program's desktop entry (<bundle_id>.desktop).
  explicit LauncherBadge(std::string bundle_id);
  ~LauncherBadge();
  LauncherBadge(const LauncherBadge&) = delete;
  LauncherBadge& operator=(const LauncherBadge&) = delete;

  // A count shows it; none hides the badge.
  core::Status set(std::optional<std::int64_t> count);

  static constexpr const char* kObjectPath = "/app/quelto/desktop/LauncherEntry";

 private:
  std::string app_uri_;
  // Held so a signal still queued is not lost with the last reference to the shared connection.
  GDBusConnection* bus_ = nullptr;
};

}  // namespace gtk_services
