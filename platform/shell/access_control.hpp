// Access-control data the command bridge consults: permission manifests (carried, not consulted)
// and the grant table (consulted on every page call).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/url.hpp"

namespace shell {

struct ScopeValue;
using ScopeList = std::vector<ScopeValue>;
using ScopeMap = std::map<std::string, ScopeValue>;

struct ScopeValue {
  std::variant<std::monostate, bool, double, std::string, ScopeList, ScopeMap> value;
};

struct PermissionRule {
  std::string rule_id;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::optional<std::string> description;
  std::optional<std::vector<ScopeValue>> scope_allow;
  std::optional<std::vector<ScopeValue>> scope_deny;
  std::optional<std::vector<std::string>> target_platforms;
  std::optional<std::uint64_t> schema_version;
};

struct PermissionGroup {
  std::string group_id;
  std::string description;
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_group;
  std::optional<nlohmann::json> scope_schema;
  std::map<std::string, PermissionRule> rules;
  std::map<std::string, PermissionGroup> groups;
};

// Compiled matchers live behind these interfaces so the records stay plain data.
class LabelPattern {
 public:
  virtual ~LabelPattern() = default;
  virtual const std::string& source() const = 0;
  virtual bool matches(std::string_view label) const = 0;
};

class OriginPattern {
 public:
  virtual ~OriginPattern() = default;
  virtual const std::string& source() const = 0;
  virtual bool matches(std::string_view url) const = 0;
  // The same for a URL parsed once for all the grants of a call.
  virtual bool matches(const url::Url& url) const = 0;
};

struct GrantOrigin {
  // Empty pattern: the `local` variant. Otherwise `remote` with the shared compiled pattern.
  std::shared_ptr<const OriginPattern> remote;
  bool is_local() const { return remote == nullptr; }
};

struct CommandGrant {
  GrantOrigin origin;
  std::vector<std::shared_ptr<const LabelPattern>> window_globs;
  std::vector<std::shared_ptr<const LabelPattern>> webview_globs;
  std::optional<std::uint64_t> scope_id;
};

struct ResolvedScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct AccessControl {
  std::map<std::string, PermissionManifest> manifests;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  std::map<std::uint64_t, ResolvedScope> command_scopes;
  std::map<std::string, ResolvedScope> global_scopes;
  bool has_app_manifest = false;
};

}  // namespace shell
