/*
 * Returns the current wait and doubles the next up to kLongest, first resetting it if the last
 * load stayed up.
 */
#include "shell/reload_backoff.hpp"

#include <algorithm>

namespace shell {

ReloadBackoff::Clock::duration ReloadBackoff::ended(Clock::time_point now) {
  if (loaded_at_ && now - *loaded_at_ >= kStayedUp) next_ = kFirst;
  loaded_at_.reset();
  const Clock::duration wait = next_;
  next_ = std::min(next_ * 2, kLongest);
  return wait;
}

}  // namespace shell
