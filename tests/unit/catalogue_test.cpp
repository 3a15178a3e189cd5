// Permission catalogue: the 17 manifests carried in the application context.
#include <gtest/gtest.h>

#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "manifest/catalogue.hpp"
#include "manifest/context.hpp"

namespace {

using Manifests = std::map<std::string, shell::PermissionManifest>;
using Strings = std::vector<std::string>;

// Built once on the first call through a function-local static, so every test in this file reads
// the same map. Being a std::map keyed by std::string, it iterates in byte order, which is the
// order the key test below expects.
const Manifests& manifests() {
  static const Manifests built = quelto_lib::build_permission_manifests();
  return built;
}

// Uses at(), so an unknown key throws std::out_of_range and the test ends with an exception
// instead of a failed expectation.
const shell::PermissionManifest& entry(const std::string& key) {
  return manifests().at(key);
}

// Ids come out in the rules container's own iteration order, which the order tests compare
// against.
Strings rule_ids(const std::string& key) {
  Strings ids;
  for (const auto& [id, rule] : entry(key).rules) ids.push_back(id);
  return ids;
}

// A manifest without a default group gives an empty list here, just like a group with no members;
// DefaultGroups tells the two apart by checking default_group directly.
Strings members(const std::string& key) {
  const auto& group = entry(key).default_group;
  return group ? group->members : Strings{};
}

// The command a construction-rule id stands for: prefix dropped, "-" back to "_".
std::string command_of(std::string id) {
  // Erases everything up to and including the first '-'. For example, "deny-set-badge" becomes
  // "set-badge" and then "set_badge". With no '-' at all, find gives npos, npos + 1 wraps to 0,
  // and nothing is erased.
  id.erase(0, id.find('-') + 1);
  for (char& c : id)
    if (c == '-') c = '_';
  return id;
}

// Left out: the "core" umbrella and core:window. So the sums over this list cover only these eight
// modules.
const Strings kCoreModules = {"core:app",  "core:event",     "core:image", "core:menu",
                              "core:path", "core:resources", "core:tray",  "core:webview"};
// The six plugin manifests, kept apart from the core modules so each family has its own totals.
const Strings kPlugins = {"global-shortcut", "notification", "opener", "process", "updater", "window-state"};

// '_' sorts before the lower-case letters, so "__app-acl__" comes first. "core" is a prefix of
// "core:app", so it comes before it. "core:window" follows "core:webview" because 'i' sorts after
// 'e'.
TEST(Catalogue, SeventeenKeysInByteOrder) {
  Strings keys;
  for (const auto& [key, manifest] : manifests()) keys.push_back(key);
  EXPECT_EQ(keys, (Strings{"__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                           "core:resources", "core:tray", "core:webview", "core:window", "global-shortcut",
                           "notification", "opener", "process", "updater", "window-state"}));
}

// The context holds its own set of manifests; this test matches only the keys and per-key rule
// counts against the catalogue, not the rule contents.
TEST(Catalogue, CarriedInAppContext) {
  const shell::AppContext context = quelto_lib::build_context();
  ASSERT_EQ(context.access.manifests.size(), 17u);
  for (const auto& [key, manifest] : manifests()) {
    ASSERT_TRUE(context.access.manifests.contains(key)) << key;
    EXPECT_EQ(context.access.manifests.at(key).rules.size(), manifest.rules.size()) << key;
  }
  EXPECT_TRUE(context.access.has_app_manifest);
}

TEST(Catalogue, RuleAndMemberCounts) {
  struct Case {
    std::string key;
    std::size_t rules;
    std::size_t members;
  };
  const Case cases[] = {
      {"__app-acl__", 8, 0},    {"core", 0, 9},          {"core:app", 32, 8},      {"core:event", 8, 4},
      {"core:image", 10, 5},    {"core:menu", 44, 22},   {"core:path", 16, 8},     {"core:resources", 2, 1},
      {"core:tray", 24, 12},    {"core:webview", 36, 4}, {"core:window", 158, 28}, {"global-shortcut", 10, 0},
      {"notification", 34, 17}, {"opener", 7, 3},        {"process", 4, 2},        {"updater", 8, 4},
      {"window-state", 6, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entry(c.key).rules.size(), c.rules) << c.key;
    EXPECT_EQ(members(c.key).size(), c.members) << c.key;
  }

  // Generic helper: folds a per-key count over a key list, starting from std::size_t{0} so the
  // total stays a size_t.
  auto sum = [](const Strings& keys, auto count) {
    return std::accumulate(keys.begin(), keys.end(), std::size_t{0},
                           [&](std::size_t total, const std::string& key) { return total + count(key); });
  };
  auto rule_count = [](const std::string& key) { return entry(key).rules.size(); };
  auto member_count = [](const std::string& key) { return members(key).size(); };
  // 32+8+10+44+16+2+24+36 = 172; core:window's 158 rules are not in kCoreModules.
  EXPECT_EQ(sum(kCoreModules, rule_count), 172u);  // the eight modules; the umbrella has none
  EXPECT_EQ(sum(kCoreModules, member_count), 64u);
  // 10+34+7+4+8+6 = 69: 34 commands, each with an allow and a deny rule, give 68, and the opener's
  // scope-only rule adds one.
  EXPECT_EQ(sum(kPlugins, rule_count), 69u);  // 34 commands twice, plus the opener's scope-only rule
  EXPECT_EQ(sum(kPlugins, member_count), 29u);
}

// Every rule but the opener's URL scope is one of a command's allow/deny pair; the pair is always whole.
TEST(Catalogue, EveryRuleFollowsTheConstruction) {
  // SCOPED_TRACE tags each failure with the manifest key, and with the rule id inside the inner
  // loop.
  for (const auto& [key, manifest] : manifests()) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(manifest.scope_schema);
    EXPECT_TRUE(manifest.groups.empty());
    std::size_t allows = 0, denies = 0;
    for (const auto& [id, rule] : manifest.rules) {
      SCOPED_TRACE(id);
      EXPECT_EQ(rule.rule_id, id);
      EXPECT_FALSE(rule.description);
      EXPECT_FALSE(rule.scope_deny);
      EXPECT_FALSE(rule.target_platforms);
      EXPECT_FALSE(rule.schema_version);
      // This is the one exception to the construction: no commands, only an allow scope. The
      // continue skips the pair checks, so this rule also stays out of the allow/deny counts.
      if (key == "opener" && id == "allow-default-urls") {
        EXPECT_TRUE(rule.allow_commands.empty());
        EXPECT_TRUE(rule.deny_commands.empty());
        EXPECT_TRUE(rule.scope_allow);
        continue;
      }
      EXPECT_FALSE(rule.scope_allow);
      const bool allow = id.starts_with("allow-");
      // Being an ASSERT, a rule without either prefix ends the whole test, not just this manifest.
      ASSERT_TRUE(allow || id.starts_with("deny-"));
      const Strings expected = {command_of(id)};
      EXPECT_EQ(allow ? rule.allow_commands : rule.deny_commands, expected);
      EXPECT_TRUE((allow ? rule.deny_commands : rule.allow_commands).empty());
      // Ids keep only '-', so command_of's '-' to '_' swap is the one mapping between an id and
      // its command.
      EXPECT_EQ(id.find('_'), std::string::npos);
      // The prefix is swapped: "allow-set-badge" looks for "deny-set-badge", and the other way
      // round.
      const std::string partner = (allow ? "deny-" : "allow-") + id.substr(id.find('-') + 1);
      EXPECT_TRUE(manifest.rules.contains(partner)) << partner;
      ++(allow ? allows : denies);
    }
    // Every rule has its partner and the two counts are equal, so each pair is complete.
    EXPECT_EQ(allows, denies);
  }
}

// __app-acl__ has no default group; every other key must have one with id "default".
TEST(Catalogue, DefaultGroups) {
  EXPECT_FALSE(entry("__app-acl__").default_group);
  for (const auto& [key, manifest] : manifests()) {
    if (key == "__app-acl__") continue;
    SCOPED_TRACE(key);
    ASSERT_TRUE(manifest.default_group);
    EXPECT_EQ(manifest.default_group->group_id, "default");
    EXPECT_EQ(manifest.default_group->description, "");  // present and empty, unlike a rule's absent one
    const Strings& group = manifest.default_group->members;
    for (std::size_t i = 0; i < group.size(); ++i) {
      // Searching only the members before i finds group[i] there just when it is repeated. When it
      // is not repeated, find returns begin() + i.
      EXPECT_EQ(std::find(group.begin(), group.begin() + i, group[i]), group.begin() + i) << "repeated " << group[i];
      // The umbrella's members name other groups, such as "core:path:default", not rules, so the
      // prefix and rule-existence checks do not apply to them.
      if (key == "core") continue;
      EXPECT_TRUE(group[i].starts_with("allow-")) << group[i];
      EXPECT_TRUE(manifest.rules.contains(group[i])) << group[i];
    }
  }
  // global-shortcut shows a group that is present but empty, next to ten rules that exist.
  EXPECT_TRUE(entry("global-shortcut").default_group->members.empty());
  EXPECT_EQ(entry("global-shortcut").rules.size(), 10u);
}

// Group order is not byte order ("allow-version" comes before "allow-name"), so whole lists are
// compared as they stand.
TEST(Catalogue, DefaultGroupOrders) {
  struct Case {
    std::string key;
    Strings members;
  };
  const Case cases[] = {
      {"core:app",
       {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image", {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:path",
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname", "allow-extname",
        "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"allow-close"}},
      {"core:webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
      {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"process", {"allow-exit", "allow-restart"}},
      {"updater", {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
      {"window-state", {"allow-filename", "allow-restore-state", "allow-save-window-state"}},
      {"global-shortcut", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(members(c.key), c.members) << c.key;

  // The long groups: ends and a few inner places.
  struct Place {
    std::string key;
    std::size_t index;
    std::string member;
  };
  // Indices 21, 11, 27 and 16 are the last members of groups of 22, 12, 28 and 17; they pin the
  // far end of each long list.
  const Place places[] = {
      {"core:menu", 0, "allow-new"},
      {"core:menu", 5, "allow-remove-at"},
      {"core:menu", 17, "allow-set-as-windows-menu-for-nsapp"},
      {"core:menu", 18, "allow-set-as-help-menu-for-nsapp"},
      {"core:menu", 21, "allow-set-icon"},
      {"core:tray", 0, "allow-new"},
      {"core:tray", 11, "allow-set-show-menu-on-left-click"},
      {"core:window", 0, "allow-get-all-windows"},
      {"core:window", 1, "allow-scale-factor"},
      {"core:window", 24, "allow-is-always-on-top"},
      {"core:window", 27, "allow-internal-toggle-maximize"},
      {"notification", 0, "allow-is-permission-granted"},
      {"notification", 1, "allow-request-permission"},
      {"notification", 2, "allow-notify"},
      {"notification", 16, "allow-permission-state"},
  };
  for (const Place& p : places) {
    const Strings group = members(p.key);
    // Checked first so that group[p.index] is never read past the end.
    ASSERT_LT(p.index, group.size()) << p.key;
    EXPECT_EQ(group[p.index], p.member) << p.key << " #" << p.index;
  }
}

// Being left out of the default group does not drop a rule: each case, member or not, must still
// exist among the manifest's rules.
TEST(Catalogue, DefaultGroupMembership) {
  struct Case {
    std::string key;
    std::string rule;
    bool member;
  };
  const Case cases[] = {
      {"core:webview", "allow-internal-toggle-devtools", true},
      {"core:webview", "allow-print", false},
      {"core:app", "allow-register-listener", true},
      {"core:app", "allow-remove-listener", true},
      {"core:app", "allow-exit", false},
      {"core:app", "allow-app-hide", false},
      {"core:window", "allow-internal-toggle-maximize", true},
      {"core:window", "allow-toggle-maximize", false},
      {"core:window", "allow-is-always-on-top", true},
      {"core:window", "allow-set-always-on-top", false},
      {"opener", "allow-open-url", true},
      {"opener", "allow-open-path", false},
  };
  for (const Case& c : cases) {
    const Strings group = members(c.key);
    EXPECT_EQ(std::find(group.begin(), group.end(), c.rule) != group.end(), c.member) << c.key << " " << c.rule;
    EXPECT_TRUE(entry(c.key).rules.contains(c.rule)) << c.key << " " << c.rule;
  }
}

// The umbrella carries no rules of its own, only the names of the nine modules' default groups.
TEST(Catalogue, CoreNamesTheNineDefaultGroups) {
  const shell::PermissionManifest& core = entry("core");
  EXPECT_TRUE(core.rules.empty());
  EXPECT_FALSE(core.rules.contains("allow-new"));
  EXPECT_EQ(members("core"), (Strings{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  std::size_t held = 0;
  for (const std::string& member : members("core")) {
    ASSERT_TRUE(member.ends_with(":default")) << member;
    // Drops the 8-character ":default" suffix: "core:path:default" becomes "core:path".
    const std::string key = member.substr(0, member.size() - std::string(":default").size());
    ASSERT_TRUE(manifests().contains(key)) << member;
    ASSERT_TRUE(entry(key).default_group) << member;
    EXPECT_EQ(entry(key).default_group->group_id, "default");
    held += members(key).size();
  }
  // The eight kCoreModules groups hold 64 members, and core:window's group holds 28, so 64 + 28 =
  // 92.
  EXPECT_EQ(held, 92u);
}

TEST(Catalogue, AppAclRulesInOrder) {
  // In byte order every "allow-" id comes before every "deny-" id, so the four allows come first,
  // then their denies in the same order.
  EXPECT_EQ(rule_ids("__app-acl__"),
            (Strings{"allow-check-for-update", "allow-restart-to-update", "allow-set-badge", "allow-update-status",
                     "deny-check-for-update", "deny-restart-to-update", "deny-set-badge", "deny-update-status"}));
  EXPECT_EQ(entry("__app-acl__").rules.at("deny-restart-to-update").deny_commands, Strings{"restart_to_update"});
}

// Each run must sit directly next to each other in the map, starting from the first id. The runs
// check byte-order edge cases: a shorter prefix comes first ("allow-emit" before "allow-emit-to");
// '-' sorts before letters ("allow-set-max-size" before "allow-set-maximizable", "window-menu"
// before "windows-menu"); and the last allow comes right before the first deny.
TEST(Catalogue, ByteOrderEdgeCases) {
  struct Case {
    std::string key;
    Strings run;  // ids that must follow one another directly, in this order
  };
  const Case cases[] = {
      {"core:event", {"allow-emit", "allow-emit-to"}},
      {"core:menu", {"allow-is-checked", "allow-is-enabled", "allow-items"}},
      {"core:menu", {"allow-remove", "allow-remove-at"}},
      {"core:menu",
       {"allow-set-as-help-menu-for-nsapp", "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"}},
      {"core:path", {"allow-resolve", "allow-resolve-directory"}},
      {"core:tray",
       {"allow-set-icon", "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-menu"}},
      {"core:app", {"allow-set-dock-visibility", "allow-shell-version", "allow-supports-multiple-windows"}},
      {"core:app", {"allow-version", "deny-app-hide"}},
      {"core:window", {"allow-set-max-size", "allow-set-maximizable"}},
      {"core:window", {"allow-is-minimizable", "allow-is-minimized"}},
      {"core:window", {"allow-set-size", "allow-set-size-constraints", "allow-set-skip-taskbar"}},
      {"core:window", {"allow-unminimize", "deny-activity-name"}},
      {"global-shortcut", {"allow-register", "allow-register-all"}},
      {"global-shortcut", {"allow-unregister", "allow-unregister-all", "deny-is-registered"}},
      {"updater", {"allow-download", "allow-download-and-install"}},
      {"notification", {"allow-register-action-types", "allow-register-listener"}},
      {"opener", {"allow-default-urls", "allow-open-path"}},
  };
  for (const Case& c : cases) {
    const auto& rules = entry(c.key).rules;
    auto at = rules.find(c.run.front());
    for (const std::string& id : c.run) {
      // The iterator is checked before it is dereferenced, so a run that hits the end of the map
      // stops the test instead of reading past it.
      ASSERT_NE(at, rules.end()) << c.key << ": run ends before " << id;
      EXPECT_EQ(at->first, id) << c.key;
      ++at;
    }
  }

  // First and last ids of a few entries.
  EXPECT_EQ(entry("core:app").rules.begin()->first, "allow-app-hide");
  EXPECT_EQ(entry("core:app").rules.rbegin()->first, "deny-version");
  EXPECT_EQ(entry("opener").rules.begin()->first, "allow-default-urls");
  EXPECT_EQ(entry("core:window").rules.rbegin()->first, "deny-unminimize");
}

// Each manifest has its own rule map, so one id such as "allow-new" can stand for the same-named
// command in several modules without any clash.
TEST(Catalogue, RuleContent) {
  struct Case {
    std::string key;
    std::string id;
    Strings allow;
    Strings deny;
  };
  const Case cases[] = {
      {"core:tray", "allow-set-show-menu-on-left-click", {"set_show_menu_on_left_click"}, {}},
      {"core:tray", "deny-set-show-menu-on-left-click", {}, {"set_show_menu_on_left_click"}},
      {"core:window", "allow-set-visible-on-all-workspaces", {"set_visible_on_all_workspaces"}, {}},
      {"core:window", "deny-set-visible-on-all-workspaces", {}, {"set_visible_on_all_workspaces"}},
      {"window-state", "allow-save-window-state", {"save_window_state"}, {}},
      {"core:app", "allow-shell-version", {"shell_version"}, {}},
      {"core:app", "deny-shell-version", {}, {"shell_version"}},
      {"core:app", "allow-exit", {"exit"}, {}},
      {"process", "allow-exit", {"exit"}, {}},
      // A name that several modules share gives the same id in each, each covering its own module's command.
      {"core:image", "allow-new", {"new"}, {}},
      {"core:menu", "allow-new", {"new"}, {}},
      {"core:tray", "allow-new", {"new"}, {}},
      {"core:menu", "allow-set-icon", {"set_icon"}, {}},
      {"core:tray", "allow-set-icon", {"set_icon"}, {}},
      {"core:window", "allow-set-icon", {"set_icon"}, {}},
      {"core:resources", "deny-close", {}, {"close"}},
      {"core:window", "deny-close", {}, {"close"}},
      {"notification", "allow-register-listener", {"register_listener"}, {}},
      {"core:app", "allow-remove-listener", {"remove_listener"}, {}},
  };
  for (const Case& c : cases) {
    const auto found = entry(c.key).rules.find(c.id);
    ASSERT_NE(found, entry(c.key).rules.end()) << c.key << " " << c.id;
    EXPECT_EQ(found->second.allow_commands, c.allow) << c.key << " " << c.id;
    EXPECT_EQ(found->second.deny_commands, c.deny) << c.key << " " << c.id;
  }
  EXPECT_EQ(rule_ids("core:resources"), (Strings{"allow-close", "deny-close"}));
}

// contains() must be false; the underscore case shows the form that ids never take.
TEST(Catalogue, UnknownIdsFindNothing) {
  struct Case {
    std::string key;
    std::string id;
  };
  const Case cases[] = {
      {"core", "allow-new"},
      {"core:window", "allow-set-maximized"},
      {"core:window", "allow-set_title"},  // ids never keep underscores
      {"core:window", "allow-print"},
      {"core:app", "allow-app-version"},
      {"core:app", "allow-default"},
      {"opener", "deny-default-urls"},
      {"process", "allow-relaunch"},
      {"__app-acl__", "allow-shell-version"},
  };
  for (const Case& c : cases) EXPECT_FALSE(entry(c.key).rules.contains(c.id)) << c.key << " " << c.id;
}

TEST(Catalogue, OpenerDefaultUrlsScope) {
  const shell::PermissionRule& rule = entry("opener").rules.at("allow-default-urls");
  ASSERT_TRUE(rule.scope_allow);
  Strings urls;
  // Each scope value must be a ScopeMap with exactly one entry, "url", holding a string.
  for (const shell::ScopeValue& value : *rule.scope_allow) {
    const auto* map = std::get_if<shell::ScopeMap>(&value.value);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->size(), 1u);
    ASSERT_TRUE(map->contains("url"));
    const auto* url = std::get_if<std::string>(&map->at("url").value);
    ASSERT_NE(url, nullptr);
    urls.push_back(*url);
  }
  EXPECT_EQ(urls, (Strings{"mailto:*", "tel:*", "http://*", "https://*"}));

  std::size_t scoped = 0;
  for (const auto& [key, manifest] : manifests())
    for (const auto& [id, r] : manifest.rules) scoped += (r.scope_allow.has_value() + r.scope_deny.has_value());
  EXPECT_EQ(scoped, 1u);
}

}  // namespace
