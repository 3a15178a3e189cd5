// The command bridge: the grant-table check of every page call and its routing to a plugin or
// to the program's command handler.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/access_control.hpp"
#include "shell/app.hpp"

namespace shell {

// Whether the caller's URL is one of the shell's own local pages.
bool is_local_caller(const url::Url& origin);

// Whether a grant of `access` covers the call. `origin` is the calling frame's URL as the web
// engine reports it; one that does not parse is covered by nothing.
bool is_call_allowed(const AccessControl& access, std::string_view command, std::string_view window_label,
                     std::string_view webview_label, std::string_view origin);

// The refusal text of a call that no grant covers; nothing when the call may go on.
std::optional<std::string> refuse_call(const AccessControl& access, std::string_view command,
                                       std::string_view window_label, std::string_view webview_label,
                                       std::string_view origin);

// Checks the call, then hands it to its plugin (`plugin:<name>|<command>`) or to `handler`;
// answers the page itself when the call is refused or nobody takes it.
void route_invoke(const AppHandle& app, const AccessControl& access,
                  const std::vector<std::pair<std::string, std::shared_ptr<Plugin>>>& plugins,
                  const CommandHandler& handler, Invoke& invoke);

std::string mime_type_for(std::string_view path);

}  // namespace shell
