// One update check: ask the feed, download, verify and install a newer release, record the
// outcome in `Updates`, log it, and announce an installed update.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "shell/app.hpp"
#include "updates/outcome_gate.hpp"
#include "url/url.hpp"

namespace quelto_lib {

// Shared by every check of the app; registered at start-up.
struct UpdateChecks {
  std::shared_ptr<CheckGate> gate = std::make_shared<CheckGate>();
};

// The start URL with its fragment and query removed and the path "/desktop/latest.json".
std::string feed_address(const url::Url& start);

asio::awaitable<CheckOutcome> check_for_updates(shell::AppHandle app);

inline constexpr std::string_view kNotificationTitle = "Quelto update ready";

}  // namespace quelto_lib
