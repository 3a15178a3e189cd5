#include "shell/bridge.hpp"

#include "url/url.hpp"

namespace shell {

bool is_local_caller(const url::Url& origin) {
  return origin.scheme() == kAppScheme && origin.host() == kLocalAssetHost;
}

namespace {

bool origin_matches(const GrantOrigin& grant, bool local, const url::Url& origin) {
  if (grant.is_local()) return local;
  return !local && grant.remote->matches(origin);
}

bool labels_match(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label) {
  for (const auto& glob : grant.webview_globs)
    if (glob->matches(webview_label)) return true;
  for (const auto& glob : grant.window_globs)
    if (glob->matches(window_label)) return true;
  return false;
}

}  // namespace

bool is_call_allowed(const AccessControl& access, std::string_view command, std::string_view window_label,
                     std::string_view webview_label, std::string_view origin) {
  const auto it = access.allowed.find(command);
  const bool plugin_call = command.starts_with("plugin:");
  if (it == access.allowed.end() && (plugin_call || access.has_app_manifest)) return false;  // nothing to parse for

  const auto caller = url::Url::parse(origin);
  if (!caller) return false;
  const bool local = is_local_caller(*caller);
  if (!plugin_call && local && !access.has_app_manifest) return true;

  if (auto denied = access.denied.find(command); denied != access.denied.end())
    for (const auto& grant : denied->second)
      if (origin_matches(grant.origin, local, *caller)) return false;

  if (it == access.allowed.end()) return false;
  for (const auto& grant : it->second)
    if (origin_matches(grant.origin, local, *caller) && labels_match(grant, window_label, webview_label)) return true;
  return false;
}

void route_invoke(const AppHandle& app, const AccessControl& access,
                  const std::vector<std::pair<std::string, std::shared_ptr<Plugin>>>& plugins,
                  const CommandHandler& handler, Invoke& invoke) {
  const InvokeRequest& request = invoke.request;
  if (!is_call_allowed(access, request.command, request.window_label, request.webview_label, request.origin)) {
    invoke.responder.reject("Command " + request.command + " not allowed by ACL");
    return;
  }

  const std::string_view command = request.command;
  if (command.starts_with("plugin:")) {
    const std::string_view rest = command.substr(7);
    const size_t bar = rest.find('|');
    const std::string_view name = rest.substr(0, bar);
    const std::string_view inner = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
    for (const auto& [plugin_name, plugin] : plugins) {
      if (plugin_name != name) continue;
      if (!plugin->on_invoke(app, inner, invoke)) invoke.responder.reject("Command " + request.command + " not found");
      return;
    }
    invoke.responder.reject("plugin " + std::string(name) + " not found");
    return;
  }
  if (!handler || !handler(app, invoke)) invoke.responder.reject("Command " + request.command + " not found");
}

std::string mime_type_for(std::string_view path) {
  const auto ends = [&](std::string_view suffix) { return path.ends_with(suffix); };
  if (ends(".html") || ends(".htm")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".wasm")) return "application/wasm";
  return "application/octet-stream";
}

}  // namespace shell
