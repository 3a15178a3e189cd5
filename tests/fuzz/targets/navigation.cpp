// The main window's navigation decision on any address a page can name: the same for a URL and
// its serialisation parsed again, and an allowed host is the domain or one of its subdomains.
#include "desktop/navigation.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::fields(fuzz::text(data, size), 2);
  if (const auto u = url::Url::parse(parts[1])) {
    const bool allowed = quelto_lib::is_allowed_navigation(*u);
    const auto again = url::Url::parse(u->href());
    fuzz::check(again && quelto_lib::is_allowed_navigation(*again) == allowed, "the decision changes on a re-parse",
                u->href());
  }
  // "host NUL domain"
  const std::string_view host = parts[0], domain = parts[1];
  if (quelto_lib::host_matches(host, domain)) {
    const bool same = host == domain;
    const bool below =
        host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
    fuzz::check(same || below, "a host matched a domain it is not under",
                std::string(host) + " | " + std::string(domain));
  }
  return 0;
}
