/*
 * Finds the app's per-user folders: home comes from HOME or the password database, the base from
 * XDG variables on Linux or ~/Library on macOS, and each path ends in a folder named by the bundle
 * identifier. The `_for` forms take the Os and folders as arguments; the plain forms read the
 * current environment.
 */
#include "shell/paths.hpp"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace shell {

namespace fs = std::filesystem;

namespace {
std::optional<fs::path> absolute_variable(const char* variable) {
  // Relative values are invalid by the XDG rules and are ignored.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return fs::path(value);
  return std::nullopt;
}

// `xdg` when set, else `under_home` below the home folder.
std::optional<fs::path> xdg_or_home(const std::optional<fs::path>& xdg, const std::optional<fs::path>& home,
                                    const char* under_home) {
  if (xdg) return *xdg;
  if (home) return *home / under_home;
  return std::nullopt;
}
}  // namespace

std::optional<fs::path> home_dir() {
  // An empty HOME counts as unset; the password entry of the real user id is tried next.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return fs::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] != '\0')
    return fs::path(pw->pw_dir);
  return std::nullopt;
}

UserFolders current_user_folders() {
  return {home_dir(), absolute_variable("XDG_CONFIG_HOME"), absolute_variable("XDG_STATE_HOME")};
}

namespace {
// The app's own folder under a user folder: `library_folder` of ~/Library on macOS; on Linux the
// XDG folder when set, else `under_home` below the home folder.
std::optional<fs::path> app_folder_for(Os os, const UserFolders& user, const char* library_folder,
                                       const std::optional<fs::path>& xdg, const char* under_home,
                                       std::string_view bundle_identifier) {
  std::optional<fs::path> base;
  switch (os) {
    case Os::macos:
      // macOS ignores the XDG values; e.g. home /Users/a, "Logs" and id com.x give
      // /Users/a/Library/Logs/com.x.
      if (user.home) base = *user.home / "Library" / library_folder;
      break;
    case Os::gnu_linux:
      // E.g. with no XDG_STATE_HOME and home /home/a, logs go to /home/a/.local/state/<id>.
      base = xdg_or_home(xdg, user.home, under_home);
      break;
  }
  if (!base) return std::nullopt;
  return *base / bundle_identifier;
}
}  // namespace

std::optional<fs::path> app_config_dir_for(Os os, const UserFolders& user, std::string_view bundle_identifier) {
  return app_folder_for(os, user, "Application Support", user.config_home, ".config", bundle_identifier);
}

core::Result<fs::path> app_log_dir_for(Os os, const UserFolders& user, std::string_view bundle_identifier) {
  auto folder = app_folder_for(os, user, "Logs", user.state_home, ".local/state", bundle_identifier);
  if (!folder) return core::error("no home folder");
  return *folder;
}

fs::path app_config_dir(std::string_view bundle_identifier) {
  UserFolders user = current_user_folders();
  // With "/" as home, app_folder_for always returns a path, so the dereference below holds; on
  // macOS that is /Library/Application Support/<id>.
  if (!user.home) user.home = "/";
  return *app_config_dir_for(kThisOs, user, bundle_identifier);
}

core::Result<fs::path> app_log_dir(std::string_view bundle_identifier) {
  // Unlike the config folder, no home means the error "no home folder".
  return app_log_dir_for(kThisOs, current_user_folders(), bundle_identifier);
}

}  // namespace shell
