/*
 * Builds the command grant table, one entry per key in `kGrantedCommands`. Each key gets the same
 * three grants, all limited to the window label glob "main": one with a default-constructed
 * origin, one for the service origin and one for any subdomain of it, both over https. Any pattern
 * that fails to compile ends the process through `must`.
 */
#include "manifest/grants.hpp"

#include "build_settings.hpp"
#include "core/fatal.hpp"
#include "pattern/glob.hpp"
#include "pattern/url_pattern.hpp"

namespace quelto_lib {

namespace {

// In byte order, as the table keeps them.
constexpr std::string_view kGrantedCommands[] = {
    "check_for_update",
    "plugin:notification|is_permission_granted",
    "plugin:notification|notify",
    "plugin:notification|request_permission",
    "restart_to_update",
    "set_badge",
    "update_status",
};

// Unwraps a compile result, or ends the process with its error.
template <class T>
T must(core::Result<T> compiled) {
  if (!compiled) core::fatal("called `Result::unwrap()` on an `Err` value", compiled.error());
  return std::move(*compiled);
}

}  // namespace

std::map<std::string, std::vector<shell::CommandGrant>, std::less<>> build_grant_table() {
  // Copied once into a `std::string` so that it can be joined with the scheme prefixes below.
  const std::string service(quelto::settings::kServiceDomain);
  std::map<std::string, std::vector<shell::CommandGrant>, std::less<>> allowed;
  for (std::string_view key : kGrantedCommands) {
    std::vector<shell::CommandGrant> grants;
    grants.push_back({shell::GrantOrigin{}, {must(pattern::LabelGlob::compile("main"))}, {}, std::nullopt});
    grants.push_back({shell::GrantOrigin{must(pattern::UrlPattern::compile_grant_origin("https://" + service))},
                      {must(pattern::LabelGlob::compile("main"))},
                      {},
                      std::nullopt});
    // The "*." prefix matches a subdomain label, but not the bare domain, which the grant above
    // covers.
    grants.push_back({shell::GrantOrigin{must(pattern::UrlPattern::compile_grant_origin("https://*." + service))},
                      {must(pattern::LabelGlob::compile("main"))},
                      {},
                      std::nullopt});
    // The keys are distinct, so each `emplace` inserts a new entry.
    allowed.emplace(std::string(key), std::move(grants));
  }
  return allowed;
}

}  // namespace quelto_lib
