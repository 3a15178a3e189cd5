// How long a window waits before loading its page again after the page's web process ended, or
// after the page failed to load: doubling from a second up to a minute while it keeps failing,
// back to a second once a page has stayed up (or, for failed loads, once one loads).
#pragma once

#include <chrono>
#include <optional>

namespace shell {

class ReloadBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kFirst = std::chrono::seconds(1);
  static constexpr Clock::duration kLongest = std::chrono::seconds(60);
  // A page up this long since it finished loading counts as recovered.
  static constexpr Clock::duration kStayedUp = std::chrono::seconds(60);

  // The page finished loading.
  void loaded(Clock::time_point now) { loaded_at_ = now; }
  // The web process ended: the wait before the next load.
  Clock::duration ended(Clock::time_point now);
  // The next wait is the first one again.
  void reset() {
    next_ = kFirst;
    loaded_at_.reset();
  }

 private:
  Clock::duration next_ = kFirst;
  std::optional<Clock::time_point> loaded_at_;
};

}  // namespace shell
