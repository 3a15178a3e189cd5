// Build step: fills a page-script template with the command keys of the permission catalogue, so the
// page functions and the catalogue cannot drift apart.
//   generate_page_api <template> <output> <group>...
// The template holds the placeholder __COMMANDS__ once; it becomes a JSON object
// {group: {functionName: "plugin:<module>|<command>", ...}, ...} for the groups named.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/catalogue.hpp"

namespace {

// A page group: the commands of one catalogue module that its functions call. `only`, when not
// empty, picks commands; `except` leaves out those that other routines call or no script calls.
struct Group {
  std::string_view name;
  std::string_view module;
  std::vector<std::string_view> only;
  std::vector<std::string_view> except;
};

const std::vector<Group>& groups() {
  static const std::vector<Group> table = {
      // Listeners go through core.addPluginListener.
      {"app", "core:app", {}, {"register_listener", "remove_listener"}},
      // Closing a resource a command handed out sits with invoke.
      {"core", "core:resources", {}, {}},
      {"event", "core:event", {}, {}},
      {"image", "core:image", {}, {}},
      {"menu", "core:menu", {}, {}},
      {"path", "core:path", {}, {}},
      {"tray", "core:tray", {}, {}},
      // print belongs to the engine's print stand-in, devtools to no page script.
      {"webview", "core:webview", {}, {"create_webview_window", "internal_toggle_devtools", "print"}},
      {"webviewWindow", "core:webview", {"create_webview_window"}, {}},
      // The drag-region script's double click is no page function.
      {"window", "core:window", {}, {"internal_toggle_maximize"}},
      // The rest of the notification script is written by hand: notify and request_permission go
      // through the stand-in for the engine's Notification, listeners through
      // core.addPluginListener; the others no script calls.
      {"notification",
       "notification",
       {"cancel", "create_channel", "delete_channel", "get_active", "get_pending", "is_permission_granted",
        "list_channels", "register_action_types", "remove_active"},
       {}},
  };
  return table;
}

std::string camel_case(std::string_view command) {
  std::string name;
  bool upper = false;
  for (const char c : command) {
    if (c == '_') {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return name;
}

// The catalogue's command list of a module: the commands its allow- rules allow.
std::vector<std::string> commands_of(const shell::PermissionManifest& manifest) {
  std::vector<std::string> commands;
  for (const auto& [id, rule] : manifest.rules)
    commands.insert(commands.end(), rule.allow_commands.begin(), rule.allow_commands.end());
  return commands;
}

bool fail(const std::string& message) {
  std::fprintf(stderr, "generate_page_api: %s\n", message.c_str());
  return false;
}

int failure(const std::string& message) {
  fail(message);
  return 1;
}

bool add_group(const Group& group, const std::map<std::string, shell::PermissionManifest>& manifests,
               nlohmann::ordered_json& out) {
  const auto manifest = manifests.find(std::string(group.module));
  if (manifest == manifests.end()) return fail("no module " + std::string(group.module) + " in the catalogue");
  const std::vector<std::string> commands = commands_of(manifest->second);
  for (const auto& list : {group.only, group.except})
    for (const std::string_view command : list)
      if (std::ranges::find(commands, command) == commands.end())
        return fail(std::string(group.module) + " has no command " + std::string(command));

  const std::string_view module = group.module.starts_with("core:") ? group.module.substr(5) : group.module;
  nlohmann::ordered_json& functions = out[std::string(group.name)];
  if (functions.is_null()) functions = nlohmann::ordered_json::object();
  for (const std::string& command : commands) {
    if (!group.only.empty() && std::ranges::find(group.only, command) == group.only.end()) continue;
    if (std::ranges::find(group.except, command) != group.except.end()) continue;
    const std::string name = camel_case(command);
    if (functions.contains(name)) return fail("two functions named " + name + " in " + std::string(group.name));
    functions[name] = "plugin:" + std::string(module) + "|" + command;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return failure("usage: generate_page_api <template> <output> <group>...");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return failure(std::string("cannot read ") + argv[1]);
  std::ostringstream text;
  text << in.rdbuf();
  std::string script = text.str();

  const auto manifests = quelto_lib::build_permission_manifests();
  nlohmann::ordered_json commands = nlohmann::ordered_json::object();
  for (int i = 3; i < argc; ++i) {
    const std::string_view wanted = argv[i];
    bool known = false;
    for (const Group& group : groups()) {
      if (group.name != wanted) continue;
      known = true;
      if (!add_group(group, manifests, commands)) return 1;
    }
    if (!known) return failure("no page group " + std::string(wanted));
  }

  constexpr std::string_view kPlaceholder = "__COMMANDS__";
  const std::size_t at = script.find(kPlaceholder);
  if (at == std::string::npos || script.find(kPlaceholder, at + 1) != std::string::npos)
    return failure(std::string(argv[1]) + " must hold " + std::string(kPlaceholder) + " exactly once");
  script.replace(at, kPlaceholder.size(), commands.dump());

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << script;
  if (!out.flush()) return failure(std::string("cannot write ") + argv[2]);
  return 0;
}
