/*
 * Makes the per-process page-call key from 16 random bytes, as 32 lowercase hex digits, and puts
 * it into a script in place of its placeholder.
 */
#include "gtk/bridge/call_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "core/fatal.hpp"

namespace gtk::bridge {

std::string make_call_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t have = 0;
  // getrandom may fill only part of the buffer or be interrupted, so the loop retries until all 16
  // bytes are there; any other error is fatal.
  while (have < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + have, bytes.size() - have, 0);
    if (n > 0) have += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR) core::fatal("no random bytes for the page-call key");
  }
  std::string key;
  for (std::uint8_t b : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    key += hex;
  }
  return key;
}

std::string with_call_key(std::string script, const std::string& key) {
  constexpr std::string_view kPlaceholder = "@QUELTO_CALL_KEY@";
  // Only the first placeholder is replaced; a script without one comes back unchanged.
  if (const auto at = script.find(kPlaceholder); at != std::string::npos) script.replace(at, kPlaceholder.size(), key);
  return script;
}

}  // namespace gtk::bridge
