#include "desktop/navigation.hpp"

#include "build_settings.hpp"
#include "core/fatal.hpp"
#include "plugins/opener.hpp"

namespace quelto_lib {

namespace settings = quelto::settings;

url::Url parse_start_url(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed) core::fatal("QUELTO_URL must be a full https URL", parsed.error());
  return std::move(*parsed);
}

url::Url start_url() { return parse_start_url(settings::kStartUrl); }

bool host_matches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

namespace {

// Letters, digits, "-", "_" and dots: what DNS names are made of. The URL parser lets more
// through in a host ("a;b", "a,b", "a*b"), and the engine's network layer may then connect to
// another host than the one tested here ("a;b.example.com" went out as "a").
bool is_plain_dns_name(std::string_view host) {
  for (const char c : host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

bool is_allowed_navigation(const url::Url& url) {
  const std::string_view scheme = url.scheme();
  if (scheme == shell::kAppScheme) return true;
  if (scheme == "http") return url.host() == shell::kLocalAssetHost;
  if (scheme == "about") return url.href() == "about:blank" || url.href() == "about:srcdoc";
  if (scheme != "https") return false;

  const std::string_view host = url.host().value_or("");
  if (!is_plain_dns_name(host)) return false;
  const std::string_view idp = settings::kIdentityProviderSuffix;
  // The provider's suffix alone is not a tenant: a name must come before it.
  const bool idp_tenant =
      host.size() > idp.size() + 1 && host.ends_with(idp) && host[host.size() - idp.size() - 1] == '.';
  return host_matches(host, settings::kServiceDomain) || idp_tenant || host == settings::kCodeHostDomain ||
         host_matches(host, settings::kChatDomain) || host_matches(host, settings::kPaymentDomain) ||
         host_matches(host, settings::kPaymentSecondDomain);
}

bool on_navigation(const shell::AppHandle& app, const url::Url& url) {
  const bool allowed = is_allowed_navigation(url);
  if (!allowed) (void)plugins::open_in_browser(app, url.href());
  return allowed;
}

shell::NewWindowAnswer on_new_window(const shell::AppHandle& app, const url::Url& url,
                                     shell::WindowFeatures /*features*/) {
  if (url.scheme() == "https" || url.scheme() == "http") (void)plugins::open_in_browser(app, url.href());
  return shell::NewWindowAnswer::deny;
}

}  // namespace quelto_lib
