// Permission catalogue: command lists and default-group orders per module, expanded into allow/deny rules.
#include "manifest/catalogue.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace quelto_lib {

namespace {

using Names = std::span<const std::string_view>;

// Our shell's own version query; everything else in core:app keeps its generic name.
constexpr std::string_view kShellVersion = "shell_version";

// The leading underscores make `__app-acl__` sort before `core`, which tables_well_formed checks,
// so build_permission_manifests can insert it first with an end hint.
constexpr std::string_view kAppAclKey = "__app-acl__";
constexpr std::string_view kCoreKey = "core";
// Besides being a module key, this is what module_manifest compares against to decide whether to
// add the URL scope rule.
constexpr std::string_view kOpenerKey = "opener";
// Every default group gets this id, and umbrella_manifest joins it to a module key, e.g.
// "core:path" becomes "core:path:default".
constexpr std::string_view kDefaultGroupId = "default";

// The program's own commands, those a page calls without a plugin prefix. This manifest has no default group.
constexpr std::string_view kAppAclCommands[] = {"check_for_update", "restart_to_update", "set_badge", "update_status"};

// Default groups that the umbrella `core` names, in its order.
constexpr std::string_view kCoreMembers[] = {"core:path",  "core:event",     "core:window", "core:webview", "core:app",
                                             "core:image", "core:resources", "core:menu",   "core:tray"};

// Command lists must be in strict byte order, which the static_assert below checks at compile
// time. kShellVersion therefore sits where "shell_version" sorts, after "set_dock_visibility" and
// before "supports_multiple_windows".
constexpr std::string_view kAppCommands[] = {"app_hide",
                                             "app_show",
                                             "bundle_type",
                                             "default_window_icon",
                                             "exit",
                                             "fetch_data_store_identifiers",
                                             "identifier",
                                             "name",
                                             "register_listener",
                                             "remove_data_store",
                                             "remove_listener",
                                             "set_app_theme",
                                             "set_dock_visibility",
                                             kShellVersion,
                                             "supports_multiple_windows",
                                             "version"};
// Defaults are in group order, not byte order, and may only name commands from kAppCommands.
// Commands left out, such as exit or app_hide, get allow- and deny- rules but stay out of the
// default group.
constexpr std::string_view kAppDefaults[] = {"version",         "name",
                                             kShellVersion,     "identifier",
                                             "bundle_type",     "register_listener",
                                             "remove_listener", "supports_multiple_windows"};

// All four event commands are also defaults, listed in a different order below.
constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kEventDefaults[] = {"listen", "unlisten", "emit", "emit_to"};

// All five image commands are defaults as well.
constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kImageDefaults[] = {"new", "from_bytes", "from_path", "rgba", "size"};

// Every one of the 22 menu commands is also a default. In byte order "set_as_window_menu" comes
// before "set_as_windows_menu_for_nsapp" because '_' sorts below 's', and the same holds after '_'
// becomes '-'.
constexpr std::string_view kMenuCommands[] = {"append",
                                              "create_default",
                                              "get",
                                              "insert",
                                              "is_checked",
                                              "is_enabled",
                                              "items",
                                              "new",
                                              "popup",
                                              "prepend",
                                              "remove",
                                              "remove_at",
                                              "set_accelerator",
                                              "set_as_app_menu",
                                              "set_as_help_menu_for_nsapp",
                                              "set_as_window_menu",
                                              "set_as_windows_menu_for_nsapp",
                                              "set_checked",
                                              "set_enabled",
                                              "set_icon",
                                              "set_text",
                                              "text"};
// The same 22 names in group order, which decides the order of the allow- members in core:menu's
// default group.
constexpr std::string_view kMenuDefaults[] = {"new",
                                              "append",
                                              "prepend",
                                              "insert",
                                              "remove",
                                              "remove_at",
                                              "items",
                                              "get",
                                              "popup",
                                              "create_default",
                                              "set_as_app_menu",
                                              "set_as_window_menu",
                                              "text",
                                              "set_text",
                                              "is_enabled",
                                              "set_enabled",
                                              "set_accelerator",
                                              "set_as_windows_menu_for_nsapp",
                                              "set_as_help_menu_for_nsapp",
                                              "is_checked",
                                              "set_checked",
                                              "set_icon"};

// All eight path commands are defaults too.
constexpr std::string_view kPathCommands[] = {"basename", "dirname",   "extname", "is_absolute",
                                              "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kPathDefaults[] = {"resolve_directory", "resolve", "normalize", "join",
                                              "dirname",           "extname", "basename",  "is_absolute"};

// core:resources passes this one-entry list as its defaults too, so allow-close is its whole
// default group.
constexpr std::string_view kResourcesCommands[] = {"close"};

// "set_icon" precedes "set_icon_as_template" because a prefix sorts first, and "set_temp_dir_path"
// precedes "set_title" because 'e' < 'i'.
constexpr std::string_view kTrayCommands[] = {"get_by_id",
                                              "new",
                                              "remove_by_id",
                                              "set_icon",
                                              "set_icon_as_template",
                                              "set_icon_with_as_template",
                                              "set_menu",
                                              "set_show_menu_on_left_click",
                                              "set_temp_dir_path",
                                              "set_title",
                                              "set_tooltip",
                                              "set_visible"};
// All twelve tray commands, in group order.
constexpr std::string_view kTrayDefaults[] = {"new",
                                              "get_by_id",
                                              "remove_by_id",
                                              "set_icon",
                                              "set_menu",
                                              "set_tooltip",
                                              "set_title",
                                              "set_visible",
                                              "set_temp_dir_path",
                                              "set_icon_as_template",
                                              "set_icon_with_as_template",
                                              "set_show_menu_on_left_click"};

// Only four of these eighteen webview commands are defaults; the rest, such as create_webview or
// print, get just their allow- and deny- rules.
constexpr std::string_view kWebviewCommands[] = {"clear_all_browsing_data",
                                                 "create_webview",
                                                 "create_webview_window",
                                                 "get_all_webviews",
                                                 "internal_toggle_devtools",
                                                 "print",
                                                 "reparent",
                                                 "set_webview_auto_resize",
                                                 "set_webview_background_color",
                                                 "set_webview_focus",
                                                 "set_webview_position",
                                                 "set_webview_size",
                                                 "set_webview_zoom",
                                                 "webview_close",
                                                 "webview_hide",
                                                 "webview_position",
                                                 "webview_show",
                                                 "webview_size"};
// Three reading commands plus internal_toggle_devtools.
constexpr std::string_view kWebviewDefaults[] = {"get_all_webviews", "webview_position", "webview_size",
                                                 "internal_toggle_devtools"};

// In byte order "set_max_size" comes before "set_maximizable" because '_' sorts below 'i'.
constexpr std::string_view kWindowCommands[] = {"activity_name",
                                                "available_monitors",
                                                "center",
                                                "close",
                                                "create",
                                                "current_monitor",
                                                "cursor_position",
                                                "destroy",
                                                "get_all_windows",
                                                "hide",
                                                "inner_position",
                                                "inner_size",
                                                "internal_toggle_maximize",
                                                "is_always_on_top",
                                                "is_closable",
                                                "is_decorated",
                                                "is_enabled",
                                                "is_focused",
                                                "is_fullscreen",
                                                "is_maximizable",
                                                "is_maximized",
                                                "is_minimizable",
                                                "is_minimized",
                                                "is_resizable",
                                                "is_visible",
                                                "maximize",
                                                "minimize",
                                                "monitor_from_point",
                                                "outer_position",
                                                "outer_size",
                                                "primary_monitor",
                                                "request_user_attention",
                                                "scale_factor",
                                                "scene_identifier",
                                                "set_always_on_bottom",
                                                "set_always_on_top",
                                                "set_background_color",
                                                "set_badge_count",
                                                "set_badge_label",
                                                "set_closable",
                                                "set_content_protected",
                                                "set_cursor_grab",
                                                "set_cursor_icon",
                                                "set_cursor_position",
                                                "set_cursor_visible",
                                                "set_decorations",
                                                "set_effects",
                                                "set_enabled",
                                                "set_focus",
                                                "set_focusable",
                                                "set_fullscreen",
                                                "set_fullscreen_on_monitor",
                                                "set_icon",
                                                "set_ignore_cursor_events",
                                                "set_max_size",
                                                "set_maximizable",
                                                "set_min_size",
                                                "set_minimizable",
                                                "set_overlay_icon",
                                                "set_position",
                                                "set_progress_bar",
                                                "set_resizable",
                                                "set_shadow",
                                                "set_simple_fullscreen",
                                                "set_size",
                                                "set_size_constraints",
                                                "set_skip_taskbar",
                                                "set_theme",
                                                "set_title",
                                                "set_title_bar_style",
                                                "set_visible_on_all_workspaces",
                                                "show",
                                                "start_dragging",
                                                "start_resize_dragging",
                                                "theme",
                                                "title",
                                                "toggle_maximize",
                                                "unmaximize",
                                                "unminimize"};
// Reading commands plus internal_toggle_maximize. Commands that change a window, such as close,
// set_size or set_title, stay out of the default group.
constexpr std::string_view kWindowDefaults[] = {"get_all_windows",    "scale_factor",
                                                "inner_position",     "outer_position",
                                                "inner_size",         "outer_size",
                                                "is_fullscreen",      "is_minimized",
                                                "is_maximized",       "is_focused",
                                                "is_decorated",       "is_resizable",
                                                "is_maximizable",     "is_minimizable",
                                                "is_closable",        "is_visible",
                                                "is_enabled",         "title",
                                                "current_monitor",    "primary_monitor",
                                                "monitor_from_point", "available_monitors",
                                                "cursor_position",    "theme",
                                                "is_always_on_top",   "activity_name",
                                                "scene_identifier",   "internal_toggle_maximize"};

// Passed with an empty defaults span, so its manifest still gets a default group, but one with no
// members.
constexpr std::string_view kGlobalShortcutCommands[] = {"is_registered", "register", "register_all", "unregister",
                                                        "unregister_all"};

// Seventeen notification commands, every one of them also in the default list below.
constexpr std::string_view kNotificationCommands[] = {"batch",
                                                      "cancel",
                                                      "check_permissions",
                                                      "create_channel",
                                                      "delete_channel",
                                                      "get_active",
                                                      "get_pending",
                                                      "is_permission_granted",
                                                      "list_channels",
                                                      "notify",
                                                      "permission_state",
                                                      "register_action_types",
                                                      "register_listener",
                                                      "remove_active",
                                                      "remove_listener",
                                                      "request_permission",
                                                      "show"};
// The same seventeen names, in group order.
constexpr std::string_view kNotificationDefaults[] = {"is_permission_granted",
                                                      "request_permission",
                                                      "notify",
                                                      "register_action_types",
                                                      "register_listener",
                                                      "remove_listener",
                                                      "cancel",
                                                      "get_pending",
                                                      "remove_active",
                                                      "get_active",
                                                      "check_permissions",
                                                      "show",
                                                      "batch",
                                                      "list_channels",
                                                      "delete_channel",
                                                      "create_channel",
                                                      "permission_state"};

// `allow-default-urls` joins the default group after these; see add_default_urls.
constexpr std::string_view kOpenerCommands[] = {"open_path", "open_url", "reveal_item_in_dir"};
// open_path is left out of the opener's default group. open_url and reveal_item_in_dir are in it,
// followed by allow-default-urls.
constexpr std::string_view kOpenerDefaults[] = {"open_url", "reveal_item_in_dir"};
// "allow-default-urls" sorts before every opener command rule ('d' comes before 'o' and 'r' after
// "allow-"), so it can be inserted ahead of them.
constexpr std::string_view kDefaultUrlsRule = "allow-default-urls";
// Each pattern becomes one scope entry of that rule.
constexpr std::string_view kDefaultUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// Like core:resources and window-state, process passes its command list as its defaults, so every
// command is in its default group.
constexpr std::string_view kProcessCommands[] = {"exit", "restart"};

constexpr std::string_view kUpdaterCommands[] = {"check", "download", "download_and_install", "install"};
// All four updater commands, in group order, with check first.
constexpr std::string_view kUpdaterDefaults[] = {"check", "download", "install", "download_and_install"};

// Also passed as its own defaults.
constexpr std::string_view kWindowStateCommands[] = {"filename", "restore_state", "save_window_state"};

// One module's command list and default-group order; module_manifest turns each entry of kModules
// into a manifest.
struct ModuleTable {
  std::string_view key;
  Names commands;  // byte order
  Names defaults;  // commands whose allow- rule is in the default group, in group order
};

// Every module with a default group, in key order (after `__app-acl__` and `core`).
constexpr ModuleTable kModules[] = {
    {"core:app", kAppCommands, kAppDefaults},
    {"core:event", kEventCommands, kEventDefaults},
    {"core:image", kImageCommands, kImageDefaults},
    {"core:menu", kMenuCommands, kMenuDefaults},
    {"core:path", kPathCommands, kPathDefaults},
    {"core:resources", kResourcesCommands, kResourcesCommands},
    {"core:tray", kTrayCommands, kTrayDefaults},
    {"core:webview", kWebviewCommands, kWebviewDefaults},
    {"core:window", kWindowCommands, kWindowDefaults},
    {"global-shortcut", kGlobalShortcutCommands, {}},
    {"notification", kNotificationCommands, kNotificationDefaults},
    {kOpenerKey, kOpenerCommands, kOpenerDefaults},
    {"process", kProcessCommands, kProcessCommands},
    {"updater", kUpdaterCommands, kUpdaterDefaults},
    {"window-state", kWindowStateCommands, kWindowStateCommands},
};

// Names of [a-z_] only keep their byte order when "_" becomes "-", so sorted commands give sorted rule ids.
consteval bool well_formed(Names commands, Names defaults) {
  // Rejects empty names and any byte outside a-z and '_'. Both '_' and '-' sort below every
  // lowercase letter, so rule_id's swap of one for the other keeps ids in the same order as the
  // commands.
  for (const std::string_view name : commands) {
    if (name.empty()) return false;
    for (const char c : name)
      if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  // Strict less-than between neighbours gives byte order and uniqueness at once: both {"get",
  // "get"} and {"new", "get"} fail.
  for (std::size_t i = 1; i < commands.size(); ++i)
    if (!(commands[i - 1] < commands[i])) return false;
  // Every default must be a known command and must not repeat an earlier default: {"check",
  // "check"} fails at i = 1 because the first check is already in defaults.first(1).
  for (std::size_t i = 0; i < defaults.size(); ++i) {
    if (std::ranges::find(commands, defaults[i]) == commands.end()) return false;
    if (std::ranges::find(defaults.first(i), defaults[i]) != defaults.first(i).end()) return false;
  }
  return true;
}

// Checks the whole catalogue at compile time: the app list with no defaults, keys strictly
// increasing from `core` through kModules, each module's lists, every core member being a module
// key, and `__app-acl__` sorting before `core`. A table out of order therefore stops the build,
// not the program.
consteval bool tables_well_formed() {
  if (!well_formed(kAppAclCommands, {})) return false;
  // Starting from `core` makes the first module key compare against it; "core" < "core:app"
  // because a prefix sorts first.
  std::string_view previous = kCoreKey;
  for (const ModuleTable& module : kModules) {
    if (!(previous < module.key) || !well_formed(module.commands, module.defaults)) return false;
    previous = module.key;
  }
  // Ensures every `<key>:default` that the umbrella lists names a module that
  // build_permission_manifests makes a manifest for.
  for (const std::string_view member : kCoreMembers)
    if (std::ranges::find(kModules, member, &ModuleTable::key) == std::end(kModules)) return false;
  return kAppAclKey < kCoreKey;
}
static_assert(tables_well_formed(),
              "command tables: unique, [a-z_], byte order; keys in byte order; core names only known modules");

// ("allow-", "set_badge") becomes "allow-set-badge". Only the command part has '_' turned into
// '-', and the prefix is kept as given.
std::string rule_id(std::string_view prefix, std::string_view command) {
  std::string id;
  id.reserve(prefix.size() + command.size());
  id.append(prefix).append(command);
  std::ranges::replace(id.begin() + static_cast<std::ptrdiff_t>(prefix.size()), id.end(), '_', '-');
  return id;
}

// The key is copied from rule_id before the rule is moved into the map. The end hint suits callers
// that insert ids in ascending order, as every caller here does.
void insert_rule(shell::PermissionManifest& manifest, shell::PermissionRule rule) {
  std::string key = rule.rule_id;
  manifest.rules.emplace_hint(manifest.rules.end(), std::move(key), std::move(rule));
}

// Two rules per command: the allow- run first, then the deny- run, which is their byte order.
void insert_command_rules(shell::PermissionManifest& manifest, Names commands) {
  // Every allow- id sorts before every deny- id ('a' < 'd'), and byte-ordered commands give
  // ordered ids within each run. For process that gives allow-exit, allow-restart, deny-exit,
  // deny-restart.
  for (const bool allow : {true, false}) {
    for (const std::string_view command : commands) {
      shell::PermissionRule rule;
      rule.rule_id = rule_id(allow ? "allow-" : "deny-", command);
      (allow ? rule.allow_commands : rule.deny_commands).emplace_back(command);
      insert_rule(manifest, std::move(rule));
    }
  }
}

// Every group built here carries the same id; capacity only reserves room for the members.
shell::PermissionGroup default_group(std::size_t capacity) {
  shell::PermissionGroup group{.group_id = std::string(kDefaultGroupId), .description = {}, .members = {}};
  group.members.reserve(capacity);
  return group;
}

// A scope-only rule: it names no command, only the URLs the opener may hand to the system.
void add_default_urls(shell::PermissionManifest& manifest) {
  // The rule names no command: it has only scope_allow, one map entry {url: pattern} per pattern.
  shell::PermissionRule rule;
  rule.rule_id = std::string(kDefaultUrlsRule);
  std::vector<shell::ScopeValue> urls;
  urls.reserve(std::size(kDefaultUrls));
  for (const std::string_view url : kDefaultUrls)
    urls.push_back(shell::ScopeValue{shell::ScopeMap{{"url", shell::ScopeValue{std::string(url)}}}});
  rule.scope_allow = std::move(urls);
  insert_rule(manifest, std::move(rule));
  // Appended after the opener's allow- members, so it is the last member of the default group. The
  // default group must already be set, which module_manifest does before calling this.
  manifest.default_group->members.emplace_back(kDefaultUrlsRule);
}

shell::PermissionManifest module_manifest(const ModuleTable& module) {
  const bool opener = module.key == kOpenerKey;
  shell::PermissionManifest manifest;
  // The opener reserves one extra slot for allow-default-urls.
  manifest.default_group = default_group(module.defaults.size() + (opener ? 1 : 0));
  // Members are the allow- ids of the defaults in table order; updater gives allow-check,
  // allow-download, allow-install, allow-download-and-install.
  for (const std::string_view command : module.defaults)
    manifest.default_group->members.push_back(rule_id("allow-", command));
  if (opener) add_default_urls(manifest);  // its id sorts before every command rule of the opener
  // The command rules come after the scope rule so ids keep arriving in ascending order.
  insert_command_rules(manifest, module.commands);
  return manifest;
}

// The `core` manifest holds no rules, only a default group naming each core member's default group
// in kCoreMembers order, from "core:path:default" to "core:tray:default".
shell::PermissionManifest umbrella_manifest() {
  shell::PermissionManifest manifest;
  manifest.default_group = default_group(std::size(kCoreMembers));
  for (const std::string_view key : kCoreMembers) {
    std::string member;
    member.reserve(key.size() + 1 + kDefaultGroupId.size());
    member.append(key).append(":").append(kDefaultGroupId);
    manifest.default_group->members.push_back(std::move(member));
  }
  return manifest;
}

}  // namespace

// Keys are inserted in ascending order (`__app-acl__`, then `core`, then kModules), which
// tables_well_formed guarantees, so each end hint is the right one.
std::map<std::string, shell::PermissionManifest> build_permission_manifests() {
  std::map<std::string, shell::PermissionManifest> manifests;
  shell::PermissionManifest app_acl;
  // The program's own four commands get allow- and deny- rules, but no default group is set for
  // them.
  insert_command_rules(app_acl, kAppAclCommands);
  manifests.emplace_hint(manifests.end(), kAppAclKey, std::move(app_acl));
  manifests.emplace_hint(manifests.end(), kCoreKey, umbrella_manifest());
  for (const ModuleTable& module : kModules)
    manifests.emplace_hint(manifests.end(), module.key, module_manifest(module));
  return manifests;
}

}  // namespace quelto_lib
