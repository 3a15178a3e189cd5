// The application's folders, per operating system.
#pragma once

#include <filesystem>
#include <string_view>

namespace shell {

// macOS: ~/Library/Application Support/<id>; elsewhere $XDG_CONFIG_HOME/<id> (~/.config/<id>).
std::filesystem::path app_config_dir(std::string_view bundle_identifier);
// macOS: ~/Library/Logs/<id>; elsewhere $XDG_STATE_HOME/<id> (~/.local/state/<id>).
std::filesystem::path app_log_dir(std::string_view bundle_identifier);
std::filesystem::path home_dir();

}  // namespace shell
