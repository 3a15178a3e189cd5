#include "shell/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace shell {

namespace {
std::filesystem::path xdg_dir(const char* variable, const char* fallback_under_home) {
  // Relative values are invalid by the XDG rules and are ignored.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
  return home_dir() / fallback_under_home;
}
}  // namespace

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

std::filesystem::path app_config_dir(std::string_view bundle_identifier) {
#ifdef __APPLE__
  return home_dir() / "Library" / "Application Support" / bundle_identifier;
#else
  return xdg_dir("XDG_CONFIG_HOME", ".config") / bundle_identifier;
#endif
}

std::filesystem::path app_log_dir(std::string_view bundle_identifier) {
#ifdef __APPLE__
  return home_dir() / "Library" / "Logs" / bundle_identifier;
#else
  return xdg_dir("XDG_STATE_HOME", ".local/state") / bundle_identifier;
#endif
}

}  // namespace shell
