// Shell commands that put the new app in place with administrator rights, and the OS's way to run them.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace updater {

// JavaScript for Automation: swaps argv[0] and argv[1] atomically; prints "swapped" or "failed".
extern const std::string_view kSwapScript;

// `text` as one single-quoted shell word.
std::string shell_quote(std::string_view text);

// macOS: swap `new_app` and `app` atomically, or move `app` to `backup` and `new_app` to `app`
// (restoring `app` when the second move fails).
std::string elevated_shell_command(const std::filesystem::path& new_app, const std::filesystem::path& app,
                                   const std::filesystem::path& backup);

// Linux: the move-based half of the above (there is no command-line tool for an atomic exchange).
std::string linux_elevated_shell_command(const std::filesystem::path& new_app, const std::filesystem::path& app,
                                         const std::filesystem::path& backup);

// The command for this OS.
std::string host_elevated_shell_command(const std::filesystem::path& new_app, const std::filesystem::path& app,
                                        const std::filesystem::path& backup);

// An AppleScript string literal holding `command`.
std::string applescript_quote(std::string_view command);
// AppleScript that runs `command` as an administrator.
std::string applescript_for(std::string_view command);

// The default way to run a command as an administrator: pkexec on Linux when found in PATH, osascript on
// macOS (call it from the main thread there). Fails with "Failed to move the new app into place" when the
// command fails or no way is available.
std::function<core::Status(const std::string& shell_command)> default_run_elevated();

}  // namespace updater
