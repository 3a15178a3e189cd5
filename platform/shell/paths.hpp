// The application's folders, per operating system.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "shell/os.hpp"

namespace shell {

// The user's folders as the environment and the user database give them.
struct UserFolders {
  std::optional<std::filesystem::path> home;         // $HOME, else the user's passwd entry
  std::optional<std::filesystem::path> config_home;  // $XDG_CONFIG_HOME when absolute
  std::optional<std::filesystem::path> state_home;   // $XDG_STATE_HOME when absolute
};
UserFolders current_user_folders();

// macOS: ~/Library/Application Support/<id>; Linux: $XDG_CONFIG_HOME/<id>, else ~/.config/<id>.
// Nothing without a home folder to put it under.
std::optional<std::filesystem::path> app_config_dir_for(Os os, const UserFolders& user,
                                                        std::string_view bundle_identifier);
// macOS: ~/Library/Logs/<id>; Linux: $XDG_STATE_HOME/<id>, else ~/.local/state/<id>.
// An error without a home folder to put it under.
core::Result<std::filesystem::path> app_log_dir_for(Os os, const UserFolders& user, std::string_view bundle_identifier);

// The same for this system and user. Without a home folder the config folder falls back to one under "/".
std::filesystem::path app_config_dir(std::string_view bundle_identifier);
core::Result<std::filesystem::path> app_log_dir(std::string_view bundle_identifier);
// None when neither $HOME nor the user database names one.
std::optional<std::filesystem::path> home_dir();

}  // namespace shell
