// Which release of a feed's `platforms` this build installs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/os.hpp"

namespace updater {

// The processor this program was built for, as update feeds name it ("x86_64", "aarch64", ...).
std::string_view build_arch();

struct PlatformName {
  std::string target;
  std::string arch;
};

// macOS: "darwin" on "aarch64" (the one macOS build there is); Linux: "linux" on `linux_arch`.
PlatformName platform_name(shell::Os os, std::string_view linux_arch = build_arch());

// The keys looked up in `platforms`, in order: target-arch-bundle_type, then target-arch.
std::vector<std::string> platform_keys(const PlatformName& name, std::string_view bundle_type);

}  // namespace updater
