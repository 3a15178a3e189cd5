// URL pattern tests: constructor strings split into components, tables of pattern / URL / match
// (groups, wildcards, modifiers, regexps, escapes, hosts, ports, case), invalid patterns, and the
// grant table's origin reading.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pattern/constructor_string.hpp"
#include "pattern/url_pattern.hpp"

namespace {

using pattern::UrlPattern;
using pattern::UrlPatternInit;
using std::nullopt;

struct MatchCase {
  std::string_view pattern;
  std::string_view url;
  bool expected;
};

void check_matches(const std::vector<MatchCase>& cases, bool grant = false, pattern::UrlPatternOptions options = {}) {
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "pattern \"" << c.pattern << "\" url \"" << c.url << "\"");
    const auto p = grant ? UrlPattern::compile_grant_origin(c.pattern) : UrlPattern::compile(c.pattern, options);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ((*p)->matches(c.url), c.expected);
  }
}

TEST(UrlPatternConstructorString, SplitsIntoComponents) {
  struct Case {
    std::string_view input;
    UrlPatternInit expected;
  };
  const std::vector<Case> cases = {
      {"https://example.com", {"https", nullopt, nullopt, "example.com", "", nullopt, nullopt, nullopt}},
      {"https://user\\:pw@example.com:8080/a/b?q=1#top",
       {"https", "user", "pw", "example.com", "8080", "/a/b", "q=1", "top"}},
      // ":name" is a group wherever it stands, so a colon before a letter needs escaping.
      {"https://user:pw@example.com", {"https", "user:pw", nullopt, "example.com", "", nullopt, nullopt, nullopt}},
      {"data:text/plain", {nullopt, nullopt, nullopt, nullopt, nullopt, "data:text/plain", nullopt, nullopt}},
      // A later component written makes the skipped ones empty, not wildcards.
      {"https://example.com?q", {"https", nullopt, nullopt, "example.com", "", "/", "q", nullopt}},
      {"https://example.com#h", {"https", nullopt, nullopt, "example.com", "", "/", "", "h"}},
      {"data\\:text/plain,*", {"data", nullopt, nullopt, "", "", "text/plain,*", nullopt, nullopt}},
      {"foo://host/p", {"foo", nullopt, nullopt, "host", "", "/p", nullopt, nullopt}},
      {"http{s}?://{:sub.}?example.com",
       {"http{s}?", nullopt, nullopt, "{:sub.}?example.com", "", nullopt, nullopt, nullopt}},
      {"https://[\\:\\:1]:8080/x", {"https", nullopt, nullopt, "[\\:\\:1]", "8080", "/x", nullopt, nullopt}},
      // "?" after a group or wildcard is its modifier; after plain text it starts the query.
      {"https://example.com/:id?", {"https", nullopt, nullopt, "example.com", "", "/:id?", nullopt, nullopt}},
      {"https://example.com/*?q", {"https", nullopt, nullopt, "example.com", "", "/*?q", nullopt, nullopt}},
      {"https://example.com/a?q", {"https", nullopt, nullopt, "example.com", "", "/a", "q", nullopt}},
      // A named group in the host is not a port.
      {"https://:sub.example.com:8443",
       {"https", nullopt, nullopt, ":sub.example.com", "8443", nullopt, nullopt, nullopt}},
      {"/relative/*", {nullopt, nullopt, nullopt, nullopt, nullopt, "/relative/*", nullopt, nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto init = pattern::parse_constructor_string(c.input);
    ASSERT_TRUE(init.has_value()) << init.error();
    EXPECT_EQ(init->protocol, c.expected.protocol);
    EXPECT_EQ(init->username, c.expected.username);
    EXPECT_EQ(init->password, c.expected.password);
    EXPECT_EQ(init->hostname, c.expected.hostname);
    EXPECT_EQ(init->port, c.expected.port);
    EXPECT_EQ(init->pathname, c.expected.pathname);
    EXPECT_EQ(init->search, c.expected.search);
    EXPECT_EQ(init->hash, c.expected.hash);
  }
}

TEST(UrlPattern, FillsDefaultsForUnwrittenComponents) {
  const auto p = UrlPattern::compile("https://example.com:443/app/*");
  ASSERT_TRUE(p.has_value()) << p.error();
  const UrlPatternInit& c = (*p)->components();
  EXPECT_EQ(c.username, "*");
  EXPECT_EQ(c.port, "");  // the scheme's default port is written as none
  EXPECT_EQ(c.search, "*");
  EXPECT_EQ(c.hash, "*");
}

TEST(UrlPattern, ConstructorStrings) {
  check_matches({
      {"https://example.com/:category/*", "https://example.com/products/", true},
      {"https://example.com/:category/*", "https://example.com/blog/our-greatest-product-ever?x#y", true},
      {"https://example.com/:category/*", "https://example.com/", false},
      {"https://example.com/:category/*", "http://example.com/products/", false},
      {"https://example.com/:category/*", "https://example.com:8443/blog/x", false},
      {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
       "https://shop.example/products/74205#reviews", true},
      {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
       "https://kathryn@voyager.shop.example/products/74656#reviews", true},
      {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
       "http://insecure.shop.example/products/1701#reviews", true},
      {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", "https://shop.example/products/2000",
       false},
      {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
       "http://shop.example:8080/products/0#reviews", false},
      {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
       "https://nx.shop.example/products/01?speed=5#reviews", false},
      {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews",
       "https://shop.example/products/chair#reviews", false},
      {"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", "ftp://shop.example/products/1#reviews",
       false},
      // Unwritten path, query and fragment match anything; a written "/" path only "/".
      {"https://example.com", "https://example.com/any/path?q#f", true},
      {"https://example.com/", "https://example.com/", true},
      {"https://example.com/", "https://example.com/x", false},
      {"https://example.com/foo", "https://example.com/foo?x#y", true},
      {"https://example.com/foo?", "https://example.com/foo", true},
      {"https://example.com/foo?", "https://example.com/foo?x", false},
      {"https://example.com/#", "https://example.com/#x", false},
  });
}

TEST(UrlPattern, NamedGroupsWildcardsAndModifiers) {
  check_matches({
      {"https://example.com/users/:id", "https://example.com/users/42", true},
      {"https://example.com/users/:id", "https://example.com/users/42/posts", false},
      {"https://example.com/users/:id", "https://example.com/users/", false},
      {"https://example.com/products/:id?", "https://example.com/products", true},
      {"https://example.com/products/:id?", "https://example.com/products/2", true},
      {"https://example.com/products/:id?", "https://example.com/products/", false},
      {"https://example.com/files/:path+", "https://example.com/files/a/b/c", true},
      {"https://example.com/files/:path+", "https://example.com/files", false},
      {"https://example.com/files/:path*", "https://example.com/files", true},
      {"https://example.com/files/:path*", "https://example.com/files/a/b", true},
      {"https://example.com/files/:path*", "https://example.com/filesa", false},
      {"https://example.com/*/edit", "https://example.com/a/b/edit", true},
      {"https://example.com/*/edit", "https://example.com/edit", false},
      {"https://example.com/*/edit/*", "https://example.com/a/edit/b", true},
      {"https://example.com/*/edit/*", "https://example.com/a/b/edit", false},
      {"https://example.com/foo{bar}?", "https://example.com/foo", true},
      {"https://example.com/foo{bar}?", "https://example.com/foobar", true},
      {"https://example.com/foo{bar}?", "https://example.com/foob", false},
      {"https://example.com/{:a-}+end", "https://example.com/x-y-end", true},
      {"https://example.com/{:a-}+end", "https://example.com/end", false},
      {"https://example.com/{x}{y}", "https://example.com/xy", true},  // plain groups join their neighbours
      // Named groups in the host stop at dots.
      {"https://:sub.example.com", "https://a.example.com/", true},
      {"https://:sub.example.com", "https://a.b.example.com/", false},
      {"https://*.example.com", "https://a.b.example.com/", true},
      {"https://*.example.com", "https://example.com.evil.com/", false},
      {"https://*.example.com", "https://example.com/", false},
      // Search and hash groups have no delimiter.
      {"https://example.com/search?q=:term", "https://example.com/search?q=cats/dogs", true},
      {"https://example.com/search?q=:term", "https://example.com/search?x=1", false},
      {"https://example.com/search?q=:term", "https://example.com/search", false},
  });
}

TEST(UrlPattern, RegexpGroupsAndEscapes) {
  check_matches({
      {"https://example.com/blog/:year(\\d+)/:month(\\d+)", "https://example.com/blog/2012/02", true},
      {"https://example.com/blog/:year(\\d+)/:month(\\d+)", "https://example.com/blog/2012/feb", false},
      {"https://example.com/(\\d+)", "https://example.com/123", true},
      {"https://example.com/(\\d+)", "https://example.com/12a", false},
      {"https://example.com/(a|b)/x", "https://example.com/b/x", true},
      {"https://example.com/(a|b)/x", "https://example.com/c/x", false},
      {"https://example.com/((?:ab)+)", "https://example.com/abab", true},
      {"https://example.com/(.*)", "https://example.com/any/thing", true},  // "(.*)" is a plain wildcard
      {"https://example.com/a\\*b", "https://example.com/a*b", true},
      {"https://example.com/a\\*b", "https://example.com/axxb", false},
      {"https://example.com/\\:name", "https://example.com/:name", true},
      {"https://example.com/\\:name", "https://example.com/foo", false},
      {"https://example.com/a\\{b\\}", "https://example.com/a%7Bb%7D", true},  // fixed text is percent-encoded
      // Regexp syntax in fixed text is literal.
      {"https://example.com/a.c", "https://example.com/abc", false},
      {"https://example.com/a.c", "https://example.com/a.c", true},
      {"https://example.com/[x]", "https://example.com/[x]", true},
      {"https://example.com/[x]", "https://example.com/x", false},
      // Regexp groups are JavaScript regexps (Unicode mode), run by a linear-time matcher.
      {"https://example.com/(\\x41\\u0042\\u{43})", "https://example.com/ABC", true},
      {"https://example.com/(a{2,3})", "https://example.com/aaa", true},
      {"https://example.com/(a{2,3})", "https://example.com/aaaa", false},
      {"https://example.com/([\\d-]+)", "https://example.com/1-2", true},
      {"https://example.com/([^]+)", "https://example.com/a/b", true},
      {"https://example.com/(a.c)", "https://example.com/a/c", true},
      {"https://example.com/(\\w+\\.html)", "https://example.com/index.html", true},
      {"https://example.com/(\\w+\\.html)", "https://example.com/indexahtml", false},
      {"https://example.com/(a(?<n>b)c)", "https://example.com/abc", true},
  });
}

// Where the standard's reading of a component is subtle: what a component becomes, or that it
// is refused (nullopt).
TEST(UrlPattern, ComponentsReadAsTheStandardReadsThem) {
  struct Case {
    UrlPatternInit init;
    std::optional<std::string> UrlPatternInit::*field;
    std::optional<std::string_view> expected;
  };
  using I = UrlPatternInit;
  auto host = [](const char* v) { I i; i.protocol = "https"; i.hostname = v; return i; };
  auto port = [](const char* v) { I i; i.protocol = "https"; i.port = v; return i; };
  auto path = [](const char* v) { I i; i.protocol = "https"; i.pathname = v; return i; };
  const Case cases[] = {
      // A hostname ends where the URL parser would end it.
      {host("bad/hostname"), &I::hostname, "bad"},
      {host("bad#hostname"), &I::hostname, "bad"},
      {host("bad\\?hostname"), &I::hostname, "bad"},
      {host("bad\\\\hostname"), &I::hostname, "bad"},
      {host("bad\thost\nname"), &I::hostname, "badhostname"},
      {host("bad%hostname"), &I::hostname, nullopt},
      {host("bad\\:hostname"), &I::hostname, nullopt},
      {host("bad@hostname"), &I::hostname, nullopt},
      // A port is the digits the URL parser reads, up to 65535.
      {port("80 "), &I::port, "80"},
      {port("8080 "), &I::port, "8080"},
      {port("8080/x"), &I::port, "8080"},
      {port("0080"), &I::port, "80"},
      {port("65536"), &I::port, nullopt},
      {port("x"), &I::port, nullopt},
      {port("-1"), &I::port, nullopt},
      {port("+1"), &I::port, nullopt},
      // Regexps that JavaScript refuses, or that need backtracking.
      {path("/(\\m)"), &I::pathname, nullopt},
      {path("/(\\H)"), &I::pathname, nullopt},
      {path("/(a{2)"), &I::pathname, nullopt},
      {path("/(a**)"), &I::pathname, nullopt},
      {path("/([z-a])"), &I::pathname, nullopt},
      {path("/(a(?=b))"), &I::pathname, nullopt},
      {path("/(a(?!b))"), &I::pathname, nullopt},
      {path("/(a(?<=b))"), &I::pathname, nullopt},
      {path("/(a(?<!b))"), &I::pathname, nullopt},
      {path("/(a\\1)"), &I::pathname, nullopt},
      {path("/(a(?<x>b)\\k<x>)"), &I::pathname, nullopt},
      // Group names are JavaScript identifiers.
      {path("/:\U0001F6B2"), &I::pathname, nullopt},
      {path("/:caf\u00E9"), &I::pathname, "/:caf\u00E9"},
      {path("/:$_x1"), &I::pathname, "/:$_x1"},
      // Components are reported in the standard's normalised form.
      {path("/foo/(.*)"), &I::pathname, "/foo/*"},
      {path("/foo/:rest(.*)"), &I::pathname, "/foo/:rest(.*)"},
      {path("{/:id}?"), &I::pathname, "/:id?"},
      {path("/(\\d+)"), &I::pathname, "/(\\d+)"},
      {path("/a{b}c"), &I::pathname, "/abc"},
      {path("/:a{b}"), &I::pathname, "{/:a}b"},
      {path("/{x:a}"), &I::pathname, "/{x:a}"},
      {host("{:sub.}?example.com"), &I::hostname, "{:sub.}?example.com"},
      {host("*.EXAMPLE.com"), &I::hostname, "*.example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "hostname \"" << c.init.hostname.value_or("-") << "\" port \""
                                    << c.init.port.value_or("-") << "\" pathname \"" << c.init.pathname.value_or("-")
                                    << "\"");
    const auto p = UrlPattern::compile(c.init);
    if (!c.expected) {
      EXPECT_FALSE(p.has_value()) << ((*p)->components().*c.field).value_or("");
      continue;
    }
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ((*p)->components().*c.field, std::optional<std::string>(*c.expected));
  }
}

TEST(UrlPattern, HostsPortsAndCanonicalForms) {
  check_matches({
      {"https://example.com:8443/*", "https://example.com:8443/a", true},
      {"https://example.com:8443/*", "https://example.com/a", false},
      {"https://example.com:443/*", "https://example.com/a", true},
      {"https://example.com:443/*", "https://example.com:443/a", true},
      {"https://*", "https://x.y/", true},
      {"https://*", "https://x.y:1234/", false},
      {"https://*:*", "https://x.y:1234/", true},
      {"https://*:*", "https://x.y/", true},
      {"http://*:80{80}?/*", "http://x/", false},  // 80 is http's default: such URLs carry no port
      {"http://*:80{80}?/*", "http://x:8080/", true},
      {"http://*:80{80}?/*", "http://x:8081/", false},
      {"http://[\\:\\:1]/*", "http://[::1]/x", true},
      {"http://[\\:\\:1]/*", "http://[::2]/x", false},
      {"http://[\\:\\:AB]:8080/*", "http://[0:0::ab]:8080/x", true},
      {"http://127.0.0.*/*", "http://127.0.0.9/", true},
      {"http://127.0.0.*/*", "http://127.0.1.9/", false},
      // Fixed text takes the form the URL parser gives it: lower-case schemes and hosts,
      // ASCII host names, percent-encoded paths, dot segments resolved.
      {"HTTPS://EXAMPLE.COM/Path", "https://example.com/Path", true},
      {"HTTPS://EXAMPLE.COM/Path", "https://example.com/path", false},
      {"https://münchen.example/*", "https://MÜNCHEN.example/a", true},
      {"https://xn--mnchen-3ya.example/*", "https://münchen.example/a", true},
      {"https://example.com/ünï cöde", "https://example.com/%C3%BCn%C3%AF%20c%C3%B6de", true},
      {"https://example.com/a/../b", "https://example.com/b", true},
      {"https://user\\:pass@example.com/*", "https://user:pass@example.com/x", true},
      {"https://user\\:pass@example.com/*", "https://user:other@example.com/x", false},
      {"https://user\\:pass@example.com/*", "https://example.com/x", false},
      {"https://example.com/*", "https://anyone:secret@example.com/x", true},  // credentials unwritten: any
      // Other schemes: opaque paths and opaque hosts.
      {"data\\:text/plain,*", "data:text/plain,hello", true},
      {"data\\:text/plain,*", "data:text/html,hello", false},
      {"foo://Host/p", "foo://Host/p", true},
      {"foo://Host/p", "foo://host/p", false},
      {"file:///etc/*", "file:///etc/hosts", true},
  });
}

TEST(UrlPattern, IgnoreCaseOption) {
  check_matches({{"https://example.com/Path?Q#H", "https://example.com/pATH?q#h", true},
                 {"https://example.com/Path", "https://example.com/Other", false},
                 {"https://example.com/:id/Edit", "https://example.com/7/EDIT", true}},
                false, {.ignore_case = true});
}

TEST(UrlPattern, InitDictionary) {
  UrlPatternInit init;
  init.hostname = "{*.}?example.com";
  init.pathname = "/api/*";
  const auto p = UrlPattern::compile(init);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_TRUE((*p)->matches("https://example.com/api/x"));
  EXPECT_TRUE((*p)->matches("wss://a.b.example.com:9999/api/?q"));  // unset components are wildcards
  EXPECT_FALSE((*p)->matches("https://example.com/web"));
  EXPECT_FALSE((*p)->matches("https://badexample.com/api/x"));

  UrlPatternInit prefixed;
  prefixed.protocol = "https:";
  prefixed.search = "?a=1";
  prefixed.hash = "#top";
  const auto q = UrlPattern::compile(prefixed);
  ASSERT_TRUE(q.has_value()) << q.error();
  EXPECT_TRUE((*q)->matches("https://h/?a=1#top"));
  EXPECT_FALSE((*q)->matches("http://h/?a=1#top"));
}

TEST(UrlPattern, InvalidPatternsAreErrors) {
  for (std::string_view bad : {
           "/relative/*",                  // no protocol and no base URL
           "https://example.com/:id/:id",  // duplicate group name
           "https://example.com/(",        // unterminated regexp
           "https://example.com/(\\d+",    // unterminated regexp
           "https://example.com/((a))",    // capturing group inside a regexp
           "https://example.com/()",       // empty regexp
           "https://example.com/(?x)",     // regexp starting with "?"
           "https://example.com/([a-)",    // regexp that does not compile
           "https://example.com/:",        // ":" without a name
           "https://example.com/{foo",     // unclosed group
           "https://example.com/foo}",     // stray close
           "https://example.com/a\\",      // lone trailing backslash
           "https://exa mple.com",         // space in a host
           "https://exa<mple.com",         // forbidden host character
           "https://example.com:99999",    // port out of range
           "https://example.com:-1",       // port not a number
           "ht tp://example.com",          // invalid protocol
           "https://example.com/\xff",     // invalid UTF-8
           "http://[\\:\\:g]/",            // not an IPv6 literal
           "http://[::1]/",                // unescaped "::" reads as a group without a name
       }) {
    SCOPED_TRACE(bad);
    const auto p = UrlPattern::compile(bad);
    ASSERT_FALSE(p.has_value());
    EXPECT_FALSE(p.error().empty());
  }
}

TEST(UrlPattern, UnparsableInputNeverMatches) {
  const auto p = UrlPattern::compile("*://*:*/*");
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_TRUE((*p)->matches("https://example.com:1/x"));
  for (std::string_view input : {"", "not a url", "/relative", "https://", "https://exa mple.com/"})
    EXPECT_FALSE((*p)->matches(input)) << input;
}

TEST(UrlPattern, LongComponentsMatchLikeShortOnes) {
  // Plain wildcards match directly and groups through a linear-time matcher, at any length.
  const std::string long_path = "https://example.com/" + std::string(200000, 'a');
  const auto plain = UrlPattern::compile("https://example.com/*");
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE((*plain)->matches(long_path));
  const auto grouped = UrlPattern::compile("https://example.com/:name");
  ASSERT_TRUE(grouped.has_value());
  EXPECT_TRUE((*grouped)->matches("https://example.com/" + std::string(1000, 'a')));
  EXPECT_TRUE((*grouped)->matches(long_path));
  EXPECT_FALSE((*grouped)->matches(long_path + "/b"));
}

// The grant table's origins, for a service domain S = quelto.app.
TEST(UrlPatternGrantOrigin, ExactHost) {
  check_matches(
      {
          {"https://quelto.app", "https://quelto.app", true},
          {"https://quelto.app", "https://quelto.app/", true},
          {"https://quelto.app", "https://quelto.app/app/#/desk", true},
          {"https://quelto.app", "https://quelto.app/a/b?c=d#e", true},
          {"https://quelto.app", "https://QUELTO.app/x", true},
          {"https://quelto.app", "https://quelto.app:443/x", true},
          {"https://quelto.app", "http://quelto.app/", false},
          {"https://quelto.app", "wss://quelto.app/", false},
          {"https://quelto.app", "https://quelto.app:8443/", false},
          {"https://quelto.app", "https://aquelto.app/", false},
          {"https://quelto.app", "https://quelto.app.evil.com/", false},
          {"https://quelto.app", "https://x.quelto.app/", false},
          {"https://quelto.app", "https://quelto.app./", false},
          {"https://quelto.app", "https://quelto.ap/", false},
          {"https://quelto.app", "quelto.app", false},
          {"https://quelto.app", "", false},
          // The path, query and fragment written as "/", "?" or "#" still mean any.
          {"https://quelto.app/", "https://quelto.app/deep/path", true},
          {"https://quelto.app/?#", "https://quelto.app/x?y#z", true},
          {"https://quelto.app/#", "https://quelto.app/#x", true},
          // A written path is kept.
          {"https://quelto.app/app/*", "https://quelto.app/app/desk", true},
          {"https://quelto.app/app/*", "https://quelto.app/other", false},
      },
      true);
}

TEST(UrlPatternGrantOrigin, SubdomainWildcard) {
  check_matches(
      {
          {"https://*.quelto.app", "https://a.quelto.app/", true},
          {"https://*.quelto.app", "https://a.b.c.quelto.app/x?y#z", true},
          {"https://*.quelto.app", "https://quelto.app/", false},
          {"https://*.quelto.app", "https://evilquelto.app/", false},
          {"https://*.quelto.app", "https://a.quelto.app.evil.com/", false},
          {"https://*.quelto.app", "http://a.quelto.app/", false},
          {"https://*.quelto.app", "https://a.quelto.app:8443/", false},
      },
      true);
}

TEST(UrlPatternGrantOrigin, RejectsWhatTheStandardRejects) {
  for (std::string_view bad : {"quelto.app", "/app/*", "https://quelto.app:99999", "https://(", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(UrlPattern::compile_grant_origin(bad).has_value());
  }
}

}  // namespace
