// Which release of a feed's `platforms` this build installs.
#include "updater/platform_keys.hpp"

namespace updater {

// Chosen at compile time.
std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

// macOS ignores `linux_arch`. Linux, and any value the switch does not list, gives "linux" on
// `linux_arch`.
PlatformName platform_name(shell::Os os, std::string_view linux_arch) {
  switch (os) {
    case shell::Os::macos:
      return {"darwin", "aarch64"};
    case shell::Os::gnu_linux:
      break;
  }
  return {"linux", std::string(linux_arch)};
}

// {"linux", "x86_64"} with "app" gives "linux-x86_64-app", then "linux-x86_64", so the
// bundle-specific key is tried first.
std::vector<std::string> platform_keys(const PlatformName& name, std::string_view bundle_type) {
  const std::string plain = name.target + "-" + name.arch;
  return {plain + "-" + std::string(bundle_type), plain};
}

}  // namespace updater
