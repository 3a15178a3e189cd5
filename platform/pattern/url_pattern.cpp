// URL pattern creation (defaults, default ports, per-component canonicalisation) and matching.
#include "pattern/url_pattern.hpp"

#include <charconv>

#include "pattern/canonicalize.hpp"
#include "pattern/constructor_string.hpp"
#include "url/scheme.hpp"

namespace pattern {

namespace {

void strip_prefix(std::optional<std::string>& v, char c) {
  if (v && !v->empty() && v->front() == c) v->erase(0, 1);
}

// Builds the pattern's source text from the set fields only, in component order: a protocol and a
// pathname give {protocol: "https", pathname: "/a"}.
std::string describe(const UrlPatternInit& init) {
  std::string out = "{";
  auto add = [&out](std::string_view name, const std::optional<std::string>& v) {
    if (!v) return;
    // out holds only "{" until the first field is written, so separators go only between fields.
    if (out.size() > 1) out += ", ";
    out += name;
    out += ": \"";
    out += *v;
    out += '"';
  };
  add("protocol", init.protocol);
  add("username", init.username);
  add("password", init.password);
  add("hostname", init.hostname);
  add("port", init.port);
  add("pathname", init.pathname);
  add("search", init.search);
  add("hash", init.hash);
  out += '}';
  return out;
}

core::Result<UrlPatternInit> split(std::string_view constructor_string) {
  auto init = parse_constructor_string(constructor_string);
  if (!init) return std::unexpected("URL pattern '" + std::string(constructor_string) + "': " + init.error());
  if (!init->protocol)
    return core::error("URL pattern '" + std::string(constructor_string) +
                       "' is relative: it must start with a protocol such as \"https://\"");
  return init;
}

}  // namespace

core::Result<std::shared_ptr<const UrlPattern>> UrlPattern::compile(std::string_view constructor_string,
                                                                    const UrlPatternOptions& options) {
  auto init = split(constructor_string);
  if (!init) return std::unexpected(std::move(init.error()));
  return create(std::move(*init), options, std::string(constructor_string));
}

core::Result<std::shared_ptr<const UrlPattern>> UrlPattern::compile(const UrlPatternInit& init,
                                                                    const UrlPatternOptions& options) {
  return create(init, options, describe(init));
}

core::Result<std::shared_ptr<const UrlPattern>> UrlPattern::compile_grant_origin(std::string_view constructor_string) {
  auto init = split(constructor_string);
  if (!init) return std::unexpected(std::move(init.error()));
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  // The grant reading always uses the default options, so its matching is case-sensitive.
  return create(std::move(*init), {}, std::string(constructor_string));
}

core::Result<std::shared_ptr<const UrlPattern>> UrlPattern::create(UrlPatternInit init,
                                                                   const UrlPatternOptions& options,
                                                                   std::string source) {
  // Dropping the trailing ":" makes "https:" and "https" compile alike.
  if (init.protocol && init.protocol->ends_with(':')) init.protocol->pop_back();
  strip_prefix(init.search, '?');
  strip_prefix(init.hash, '#');
  // Each component left unset becomes "*", so every later step has text for all eight.
  for (auto* v : {&init.protocol, &init.username, &init.password, &init.hostname, &init.port, &init.pathname,
                  &init.search, &init.hash})
    if (!*v) *v = "*";
  // Writing a scheme's default port is the same as writing none: URLs never carry it.
  const url::detail::SchemeInfo scheme = url::detail::scheme_info(*init.protocol);
  if (scheme.special && scheme.default_port && *init.port == std::to_string(*scheme.default_port)) init.port = "";

  // The constructor is private, so make_shared cannot reach it; calling new inside this member
  // can.
  auto shared = std::shared_ptr<UrlPattern>(new UrlPattern());
  UrlPattern& p = *shared;
  p.source_ = std::move(source);
  // source_ is set before any build because every error message quotes it.
  auto fail = [&p](std::string_view component, std::string error) -> core::Result<std::shared_ptr<const UrlPattern>> {
    return core::error("URL pattern '" + p.source_ + "', " + std::string(component) + ": " + error);
  };
  auto build = [](const std::string& text, EncodingCallback encode, const PartOptions& opts, Component& out) {
    auto c = Component::compile(text, encode, opts);
    if (!c) return core::Status(std::unexpected(std::move(c.error())));
    out = std::move(*c);
    return core::Status();
  };

  PartOptions case_options = kDefaultOptions;
  case_options.ignore_case = options.ignore_case;
  // Protocol is compiled first because the special-scheme test reads its compiled component, and
  // that test picks the hostname encoder and the pathname options. Only pathname, search and hash
  // receive ignore_case.
  if (auto s = build(*init.protocol, canonicalize_protocol, kDefaultOptions, p.parts_[kProtocol]); !s)
    return fail("protocol", s.error());
  const bool special = matches_special_scheme(p.parts_[kProtocol]);
  if (auto s = build(*init.username, canonicalize_username, kDefaultOptions, p.parts_[kUsername]); !s)
    return fail("username", s.error());
  if (auto s = build(*init.password, canonicalize_password, kDefaultOptions, p.parts_[kPassword]); !s)
    return fail("password", s.error());
  // hostname_is_ipv6 judges the pattern text itself. Other hostnames get the special or the opaque
  // encoder, depending on the protocol.
  const EncodingCallback host_encoder = hostname_is_ipv6(*init.hostname) ? canonicalize_ipv6_hostname
                                        : special                        ? canonicalize_special_hostname
                                                                         : canonicalize_opaque_hostname;
  if (auto s = build(*init.hostname, host_encoder, kHostnameOptions, p.parts_[kHostname]); !s)
    return fail("hostname", s.error());
  if (auto s = build(*init.port, canonicalize_port, kDefaultOptions, p.parts_[kPort]); !s)
    return fail("port", s.error());
  if (special) {
    // Pathnames of special schemes stop ":name" groups at "/" and give groups an automatic "/"
    // prefix. Other schemes compile the path with the default options plus ignore_case.
    PartOptions path_options = kPathnameOptions;
    path_options.ignore_case = options.ignore_case;
    if (auto s = build(*init.pathname, canonicalize_pathname, path_options, p.parts_[kPathname]); !s)
      return fail("pathname", s.error());
  } else if (auto s = build(*init.pathname, canonicalize_opaque_pathname, case_options, p.parts_[kPathname]); !s) {
    return fail("pathname", s.error());
  }
  if (auto s = build(*init.search, canonicalize_search, case_options, p.parts_[kSearch]); !s)
    return fail("search", s.error());
  if (auto s = build(*init.hash, canonicalize_hash, case_options, p.parts_[kHash]); !s) return fail("hash", s.error());
  for (auto [index, field] : {std::pair{kProtocol, &UrlPatternInit::protocol}, {kUsername, &UrlPatternInit::username},
                               {kPassword, &UrlPatternInit::password}, {kHostname, &UrlPatternInit::hostname},
                               {kPort, &UrlPatternInit::port}, {kPathname, &UrlPatternInit::pathname},
                               {kSearch, &UrlPatternInit::search}, {kHash, &UrlPatternInit::hash}})
    init.*field = p.parts_[index].pattern_string();
  p.components_ = std::move(init);
  return std::shared_ptr<const UrlPattern>(std::move(shared));
}

bool UrlPattern::matches(std::string_view input) const {
  // A string that does not parse as a URL matches nothing, even a pattern that is all "*".
  const auto url = url::Url::parse(input);
  return url && matches(*url);
}

bool UrlPattern::matches(const url::Url& url) const {
  // The components that most often differ come first; a lone "*" needs no look at the URL.
  const auto ok = [this](Index i, auto&& get) { return parts_[i].matches_anything() || parts_[i].matches(get()); };
  char port_text[8];  // up to five digits; no port at all is the empty string
  // An absent host, query or fragment is matched as the empty string.
  return ok(kProtocol, [&] { return url.scheme(); }) &&
         ok(kHostname, [&] { return url.host().value_or(std::string_view()); }) &&
         ok(kPort,
            [&] {
              std::size_t len = 0;
              // With no port, len stays 0 and the port component sees "", which is what the
              // default-port rewrite in create produces.
              if (const auto port = url.port())
                len = std::to_chars(port_text, port_text + sizeof port_text, *port).ptr - port_text;
              return std::string_view(port_text, len);
            }) &&
         ok(kPathname, [&] { return url.pathname(); }) &&
         ok(kSearch, [&] { return url.query().value_or(std::string_view()); }) &&
         ok(kHash, [&] { return url.fragment().value_or(std::string_view()); }) &&
         ok(kUsername, [&] { return url.username(); }) && ok(kPassword, [&] { return url.password(); });
}

// True when any of the eight components holds a regexp group.
bool UrlPattern::has_regexp_groups() const {
  for (const Component& c : parts_)
    if (c.has_regexp_groups()) return true;
  return false;
}

}  // namespace pattern
