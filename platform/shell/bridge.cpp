/*
 * Decides whether a page call is covered by the grant table and routes the calls that are.
 * is_call_allowed looks up the command, checks deny grants by origin, then allow grants by origin
 * and window or web-view label. route_invoke answers refusals itself and otherwise sends
 * `plugin:<name>|<command>` keys to the named plugin and all others to the program's handler.
 * Caller origins are parsed once and cached per thread along with each pattern's verdict.
 */
#include "shell/bridge.hpp"

#include <array>
#include <cstddef>

#include "url/url.hpp"

namespace shell {

// Only scheme and host are compared; the path plays no part.
bool is_local_caller(const url::Url& origin) {
  return origin.scheme() == kAppScheme && origin.host() == kLocalAssetHost;
}

namespace {

// The last few callers' Origin texts, parsed, per thread, with what each origin pattern said of
// them: a page calls again and again from the same origin, and parsing and matching it was most of
// the check. Patterns are known by their shared owner, which a weak reference keeps from being
// reused for another pattern while it is remembered here.
struct ParsedOrigin {
  struct Match {
    std::weak_ptr<const OriginPattern> pattern;
    bool matches = false;
  };
  std::string text;
  std::optional<url::Url> url;  // nothing when the text does not parse
  bool local = false;
  std::array<Match, 16> matches;
  std::size_t match_count = 0;

  bool remote_matches(const std::shared_ptr<const OriginPattern>& pattern) {
    for (std::size_t i = 0; i < match_count; ++i) {
      const Match& m = matches[i];
      // Neither pointer ordering before the other by owner means both share one owner, so the
      // cached verdict belongs to this very pattern, found without locking the weak reference.
      if (!m.pattern.owner_before(pattern) && !pattern.owner_before(m.pattern)) return m.matches;
    }
    const bool result = pattern->matches(*url);
    // Once 16 verdicts are stored, further patterns are matched on every call but not remembered.
    if (match_count < matches.size()) matches[match_count++] = {pattern, result};
    return result;
  }
};

ParsedOrigin& parsed_origin(std::string_view origin) {
  // Per-thread storage needs no lock; slots are replaced round robin, whatever was used most
  // recently.
  thread_local std::array<ParsedOrigin, 4> recent;
  thread_local std::size_t next = 0;
  // Only parsed entries are found here, so an origin that does not parse is parsed again on each
  // call.
  for (ParsedOrigin& entry : recent)
    if (entry.url && entry.text == origin) return entry;
  ParsedOrigin& entry = recent[next];
  next = (next + 1) % recent.size();
  entry.text.assign(origin);
  auto parsed = url::Url::parse(origin);
  entry.url = parsed ? std::optional<url::Url>(std::move(*parsed)) : std::nullopt;
  entry.local = entry.url && is_local_caller(*entry.url);
  // The old verdicts belonged to the previous text of this slot and must not answer for the new
  // one.
  for (std::size_t i = 0; i < entry.match_count; ++i) entry.matches[i] = {};
  entry.match_count = 0;
  return entry;
}

bool origin_matches(const GrantOrigin& grant, ParsedOrigin& caller) {
  // A local grant covers only local callers, and a remote grant never covers a local caller, even
  // if its pattern would match.
  if (grant.is_local()) return caller.local;
  return !caller.local && caller.remote_matches(grant.remote);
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
  // An unknown command needs no origin parsing when it cannot pass anyway; otherwise it goes on,
  // since a local caller may still be let in.
  if (it == access.allowed.end() && (plugin_call || access.has_app_manifest)) return false;  // nothing to parse for

  ParsedOrigin& caller = parsed_origin(origin);
  if (!caller.url) return false;
  const bool local = caller.local;
  // With no app manifest, local pages may call any non-plugin command without a deny check; e.g.
  // "greet" from a local page returns true.
  if (!plugin_call && local && !access.has_app_manifest) return true;

  // Deny grants are matched by origin alone, labels ignored, and win over any allow grant.
  if (auto denied = access.denied.find(command); denied != access.denied.end())
    for (const auto& grant : denied->second)
      if (origin_matches(grant.origin, caller)) return false;

  // Reached by an unknown non-plugin command from a remote caller when there is no app manifest.
  if (it == access.allowed.end()) return false;
  for (const auto& grant : it->second)
    if (origin_matches(grant.origin, caller) && labels_match(grant, window_label, webview_label)) return true;
  return false;
}

std::optional<std::string> refuse_call(const AccessControl& access, std::string_view command,
                                       std::string_view window_label, std::string_view webview_label,
                                       std::string_view origin) {
  if (is_call_allowed(access, command, window_label, webview_label, origin)) return std::nullopt;
  return "Command " + std::string(command) + " not allowed by ACL";
}

void route_invoke(const AppHandle& app, const AccessControl& access,
                  const std::vector<std::pair<std::string, std::shared_ptr<Plugin>>>& plugins,
                  const CommandHandler& handler, Invoke& invoke) {
  const InvokeRequest& request = invoke.request;
  if (auto refusal = refuse_call(access, request.command, request.window_label, request.webview_label, request.origin)) {
    invoke.responder.reject(*refusal);
    return;
  }

  const std::string_view command = request.command;
  if (command.starts_with("plugin:")) {
    // Skips the seven characters of "plugin:"; e.g. "plugin:fs|read" gives name "fs" and inner
    // "read", while "plugin:fs" gives an empty inner command.
    const std::string_view rest = command.substr(7);
    const size_t bar = rest.find('|');
    const std::string_view name = rest.substr(0, bar);
    const std::string_view inner = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
    for (const auto& [plugin_name, plugin] : plugins) {
      if (plugin_name != name) continue;
      // Only the first plugin with that name is asked; if it declines, the page gets "Command
      // plugin:fs|read not found".
      if (!plugin->on_invoke(app, inner, invoke)) invoke.responder.reject("Command " + request.command + " not found");
      return;
    }
    invoke.responder.reject("plugin " + std::string(name) + " not found");
    return;
  }
  // An empty handler and one that returns false both give the page the same not-found refusal.
  if (!handler || !handler(app, invoke)) invoke.responder.reject("Command " + request.command + " not found");
}

std::string mime_type_for(std::string_view path) {
  const auto ends = [&](std::string_view suffix) { return path.ends_with(suffix); };
  // Suffixes compare case-sensitively, so ".HTML" falls through to application/octet-stream.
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
