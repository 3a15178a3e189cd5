// URL parser tests: tables of inputs (with and without a base) and their expected components, plus
// failures with their error texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.hpp"

namespace {

using std::nullopt;

struct Case {
  std::string_view input;
  std::string_view base;  // empty: parsed without a base
  std::string_view href;
  std::optional<std::string_view> host;
  std::optional<std::uint16_t> port;
  std::string_view pathname;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

core::Result<url::Url> parse(std::string_view input, std::string_view base) {
  if (base.empty()) return url::Url::parse(input);
  const auto b = url::Url::parse(base);
  if (!b) return core::error("base failed: " + b.error());
  return url::Url::parse(input, *b);
}

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "input \"" << c.input << "\" base \"" << c.base << "\"");
    const auto u = parse(c.input, c.base);
    ASSERT_TRUE(u.has_value()) << u.error();
    EXPECT_EQ(u->href(), c.href);
    EXPECT_EQ(u->host(), c.host);
    EXPECT_EQ(u->port(), c.port);
    EXPECT_EQ(u->pathname(), c.pathname);
    EXPECT_EQ(u->query(), c.query);
    EXPECT_EQ(u->fragment(), c.fragment);
    // The serialisation must parse back to itself.
    const auto again = url::Url::parse(u->href());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->href(), u->href());
  }
}

TEST(UrlParse, SchemesPortsAndTrimming) {
  check({
      {"HTTPS://EXAMPLE.com:443/a/../b?q#f", "", "https://example.com/b?q#f", "example.com", nullopt, "/b", "q", "f"},
      {"http://example.com", "", "http://example.com/", "example.com", nullopt, "/", nullopt, nullopt},
      {"http://example.com:80/", "", "http://example.com/", "example.com", nullopt, "/", nullopt, nullopt},
      {"http://example.com:0081/", "", "http://example.com:81/", "example.com", 81, "/", nullopt, nullopt},
      {"http://example.com:/", "", "http://example.com/", "example.com", nullopt, "/", nullopt, nullopt},
      {"https://example.com:80/", "", "https://example.com:80/", "example.com", 80, "/", nullopt, nullopt},
      {"ws://example.com:80", "", "ws://example.com/", "example.com", nullopt, "/", nullopt, nullopt},
      {"wss://example.com:443", "", "wss://example.com/", "example.com", nullopt, "/", nullopt, nullopt},
      {"ftp://example.com:21/x", "", "ftp://example.com/x", "example.com", nullopt, "/x", nullopt, nullopt},
      {"http://example.com:65535/", "", "http://example.com:65535/", "example.com", 65535, "/", nullopt, nullopt},
      {"app://localhost:80/", "", "app://localhost:80/", "localhost", 80, "/", nullopt, nullopt},
      {"http:example.com/x", "", "http://example.com/x", "example.com", nullopt, "/x", nullopt, nullopt},
      {"http:\\\\example.com\\a\\b", "", "http://example.com/a/b", "example.com", nullopt, "/a/b", nullopt, nullopt},
      {"http:////example.com/", "", "http://example.com/", "example.com", nullopt, "/", nullopt, nullopt},
      {"\x01 \t http://ex\nample.com/\r\n \x1f", "", "http://example.com/", "example.com", nullopt, "/", nullopt,
       nullopt},
      {"http://example.com/a\tb", "", "http://example.com/ab", "example.com", nullopt, "/ab", nullopt, nullopt},
      {"app://localhost/index.html", "", "app://localhost/index.html", "localhost", nullopt, "/index.html", nullopt,
       nullopt},
      {"ipc://localhost/set_badge", "", "ipc://localhost/set_badge", "localhost", nullopt, "/set_badge", nullopt,
       nullopt},
      {"foo://host", "", "foo://host", "host", nullopt, "", nullopt, nullopt},
      {"foo://", "", "foo://", "", nullopt, "", nullopt, nullopt},
      {"foo://host?q", "", "foo://host?q", "host", nullopt, "", "q", nullopt},
  });
}

TEST(UrlParse, Userinfo) {
  check({
      {"http://user:pa ss@example.com/", "", "http://user:pa%20ss@example.com/", "example.com", nullopt, "/", nullopt,
       nullopt},
      {"http://a@b@c/", "", "http://a%40b@c/", "c", nullopt, "/", nullopt, nullopt},
      {"http://a:b:c@h/", "", "http://a:b%3Ac@h/", "h", nullopt, "/", nullopt, nullopt},
      {"http://:@h/", "", "http://h/", "h", nullopt, "/", nullopt, nullopt},
      {"http://@h/", "", "http://h/", "h", nullopt, "/", nullopt, nullopt},
      {"http://user:@h/", "", "http://user@h/", "h", nullopt, "/", nullopt, nullopt},
      {"http://:pw@h:8080/", "", "http://:pw@h:8080/", "h", 8080, "/", nullopt, nullopt},
      {"foo://ü@h", "", "foo://%C3%BC@h", "h", nullopt, "", nullopt, nullopt},
  });
  const auto u = url::Url::parse("https://us%20er:p@ss@example.com/");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->username(), "us%20er");
  EXPECT_EQ(u->password(), "p%40ss");
  const auto plain = url::Url::parse("https://user@example.com/");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->username(), "user");
  EXPECT_EQ(plain->password(), "");
}

TEST(UrlParse, DomainsAndInternationalNames) {
  check({
      {"https://ex%41mple.com/", "", "https://example.com/", "example.com", nullopt, "/", nullopt, nullopt},
      {"https://bücher.example/", "", "https://xn--bcher-kva.example/", "xn--bcher-kva.example", nullopt, "/", nullopt,
       nullopt},
      {"https://BÜCHER.example/", "", "https://xn--bcher-kva.example/", "xn--bcher-kva.example", nullopt, "/", nullopt,
       nullopt},
      {"https://b%C3%BCcher.example/", "", "https://xn--bcher-kva.example/", "xn--bcher-kva.example", nullopt, "/",
       nullopt, nullopt},
      {"https://xn--bcher-kva.example/", "", "https://xn--bcher-kva.example/", "xn--bcher-kva.example", nullopt, "/",
       nullopt, nullopt},
      {"https://XN--BCHER-KVA.example/", "", "https://xn--bcher-kva.example/", "xn--bcher-kva.example", nullopt, "/",
       nullopt, nullopt},
      // Non-transitional: "ß" is kept, not mapped to "ss".
      {"https://faß.de/", "", "https://xn--fa-hia.de/", "xn--fa-hia.de", nullopt, "/", nullopt, nullopt},
      // Full-width letters and the ideographic full stop map to ASCII.
      {"https://\xEF\xBC\xA7\xEF\xBC\xAF\xEF\xBC\xAF\xE3\x80\x82"
       "com/",
       "", "https://goo.com/", "goo.com", nullopt, "/", nullopt, nullopt},
      {"https://a.b.example.com./", "", "https://a.b.example.com./", "a.b.example.com.", nullopt, "/", nullopt,
       nullopt},
      {"https://-x.ab--c.Example_1/", "", "https://-x.ab--c.example_1/", "-x.ab--c.example_1", nullopt, "/", nullopt,
       nullopt},
      {"https://-x.bücher.example/", "", "https://-x.xn--bcher-kva.example/", "-x.xn--bcher-kva.example", nullopt, "/",
       nullopt, nullopt},
      {"http://1.2.3.4x/", "", "http://1.2.3.4x/", "1.2.3.4x", nullopt, "/", nullopt, nullopt},
      // Symbol and emoji labels are valid names, as browsers read them.
      {"https://\u2603.example.net/", "", "https://xn--n3h.example.net/", "xn--n3h.example.net", nullopt, "/", nullopt,
       nullopt},
      {"https://xn--n3h.example.net/", "", "https://xn--n3h.example.net/", "xn--n3h.example.net", nullopt, "/", nullopt,
       nullopt},
      {"https://\U0001F4A9.la/", "", "https://xn--ls8h.la/", "xn--ls8h.la", nullopt, "/", nullopt, nullopt},
      {"https://XN--LS8H.la/", "", "https://xn--ls8h.la/", "xn--ls8h.la", nullopt, "/", nullopt, nullopt},
      {"https://%E2%98%83.example/", "", "https://xn--n3h.example/", "xn--n3h.example", nullopt, "/", nullopt, nullopt},
      // Capital sharp s: Unicode 15.0's mapping table (this ICU's, and so the web view's) gives
      // "ss"; from 15.1 on it maps to "ß" ("xn--zca.com"). Reading it as the engine does matters more.
      {"https://\u1E9E.com/", "", "https://ss.com/", "ss.com", nullopt, "/", nullopt, nullopt},
      // Empty labels and long names are no error here (no DNS length check).
      {"https://a..b.example/", "", "https://a..b.example/", "a..b.example", nullopt, "/", nullopt, nullopt},
      {"https://a\uFF0Eb\uFF61c.example/", "", "https://a.b.c.example/", "a.b.c.example", nullopt, "/", nullopt,
       nullopt},
      // Hosts of other schemes are opaque: escaped, never lower-cased or decoded.
      {"foo://EX%41mple.com/", "", "foo://EX%41mple.com/", "EX%41mple.com", nullopt, "/", nullopt, nullopt},
      {"sc://ñ.test/", "", "sc://%C3%B1.test/", "%C3%B1.test", nullopt, "/", nullopt, nullopt},
  });
}

TEST(UrlParse, IpAddresses) {
  check({
      {"http://0x7f.1/", "", "http://127.0.0.1/", "127.0.0.1", nullopt, "/", nullopt, nullopt},
      {"http://2130706433/", "", "http://127.0.0.1/", "127.0.0.1", nullopt, "/", nullopt, nullopt},
      {"http://0300.0250.0.1/", "", "http://192.168.0.1/", "192.168.0.1", nullopt, "/", nullopt, nullopt},
      {"http://1.2.3.4./", "", "http://1.2.3.4/", "1.2.3.4", nullopt, "/", nullopt, nullopt},
      {"http://4294967295/", "", "http://255.255.255.255/", "255.255.255.255", nullopt, "/", nullopt, nullopt},
      {"http://0x/", "", "http://0.0.0.0/", "0.0.0.0", nullopt, "/", nullopt, nullopt},
      {"http://1.65536/", "", "http://1.1.0.0/", "1.1.0.0", nullopt, "/", nullopt, nullopt},
      {"http://%30x7f.1/", "", "http://127.0.0.1/", "127.0.0.1", nullopt, "/", nullopt, nullopt},
      {"http://[::1]:8080/", "", "http://[::1]:8080/", "[::1]", 8080, "/", nullopt, nullopt},
      {"http://[0:0:0:0:0:0:0:1]/", "", "http://[::1]/", "[::1]", nullopt, "/", nullopt, nullopt},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "", "http://[2001:db8::1:0:0:1]/", "[2001:db8::1:0:0:1]", nullopt, "/",
       nullopt, nullopt},
      {"http://[1:0::]/", "", "http://[1::]/", "[1::]", nullopt, "/", nullopt, nullopt},
      {"http://[1:0:1:0:1:0:1:0]/", "", "http://[1:0:1:0:1:0:1:0]/", "[1:0:1:0:1:0:1:0]", nullopt, "/", nullopt,
       nullopt},
      {"http://[::ffff:192.168.0.1]/", "", "http://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]", nullopt, "/", nullopt,
       nullopt},
      {"foo://[::1]/", "", "foo://[::1]/", "[::1]", nullopt, "/", nullopt, nullopt},
      // Only special schemes read hosts as IPv4.
      {"foo://0x7f.1/", "", "foo://0x7f.1/", "0x7f.1", nullopt, "/", nullopt, nullopt},
  });
}

TEST(UrlParse, Paths) {
  check({
      {"http://h/a/./b/../../c", "", "http://h/c", "h", nullopt, "/c", nullopt, nullopt},
      {"http://h/a/%2e%2E/b", "", "http://h/b", "h", nullopt, "/b", nullopt, nullopt},
      {"http://h/a/.%2e", "", "http://h/", "h", nullopt, "/", nullopt, nullopt},
      {"http://h/a/..?q", "", "http://h/?q", "h", nullopt, "/", "q", nullopt},
      {"http://h/a/.", "", "http://h/a/", "h", nullopt, "/a/", nullopt, nullopt},
      {"http://h/../../x", "", "http://h/x", "h", nullopt, "/x", nullopt, nullopt},
      {"http://h/a b<>\"`{}^|%zz?x", "", "http://h/a%20b%3C%3E%22%60%7B%7D%5E|%zz?x", "h", nullopt,
       "/a%20b%3C%3E%22%60%7B%7D%5E|%zz", "x", nullopt},
      {"http://h/ü", "", "http://h/%C3%BC", "h", nullopt, "/%C3%BC", nullopt, nullopt},
      // Ill-formed UTF-8 becomes U+FFFD before escaping.
      {"http://h/\xFF", "", "http://h/%EF%BF%BD", "h", nullopt, "/%EF%BF%BD", nullopt, nullopt},
      {"foo://h/a\\b", "", "foo://h/a\\b", "h", nullopt, "/a\\b", nullopt, nullopt},
      {"foo:/a/../b", "", "foo:/b", nullopt, nullopt, "/b", nullopt, nullopt},
      // A host-less path starting with "//" is written behind "/." so it cannot read as a host.
      {"web+demo:/.//not-a-host/", "", "web+demo:/.//not-a-host/", nullopt, nullopt, "//not-a-host/", nullopt, nullopt},
      {"web+demo:/..//x?q", "", "web+demo:/.//x?q", nullopt, nullopt, "//x", "q", nullopt},
  });
}

TEST(UrlParse, QueryAndFragment) {
  check({
      {"http://h/?a b'\"<>`#f g`\"<>", "", "http://h/?a%20b%27%22%3C%3E`#f%20g%60%22%3C%3E", "h", nullopt, "/",
       "a%20b%27%22%3C%3E`", "f%20g%60%22%3C%3E"},
      {"foo://h/?a'b", "", "foo://h/?a'b", "h", nullopt, "/", "a'b", nullopt},
      {"http://h/?", "", "http://h/?", "h", nullopt, "/", "", nullopt},
      {"http://h/#", "", "http://h/#", "h", nullopt, "/", nullopt, ""},
      {"http://h/?a?b#c#d", "", "http://h/?a?b#c#d", "h", nullopt, "/", "a?b", "c#d"},
      {"http://h/?ü#ü", "", "http://h/?%C3%BC#%C3%BC", "h", nullopt, "/", "%C3%BC", "%C3%BC"},
  });
}

TEST(UrlParse, OpaquePaths) {
  check({
      {"about:blank", "", "about:blank", nullopt, nullopt, "blank", nullopt, nullopt},
      {"about:blank#x", "", "about:blank#x", nullopt, nullopt, "blank", nullopt, "x"},
      {"about:srcdoc", "", "about:srcdoc", nullopt, nullopt, "srcdoc", nullopt, nullopt},
      {"ABOUT:Blank", "", "about:Blank", nullopt, nullopt, "Blank", nullopt, nullopt},
      {"mailto:someone@example.com", "", "mailto:someone@example.com", nullopt, nullopt, "someone@example.com", nullopt,
       nullopt},
      {"javascript:alert(1)", "", "javascript:alert(1)", nullopt, nullopt, "alert(1)", nullopt, nullopt},
      {"data:text/plain,a b\x7f", "", "data:text/plain,a b%7F", nullopt, nullopt, "text/plain,a b%7F", nullopt,
       nullopt},
      // A space right before "?" or "#" is escaped so the path never ends in a bare space.
      {"data:a  ?q", "", "data:a %20?q", nullopt, nullopt, "a %20", "q", nullopt},
      {"foo:\\\\x\\y", "", "foo:\\\\x\\y", nullopt, nullopt, "\\\\x\\y", nullopt, nullopt},
  });
  const auto u = url::Url::parse("about:blank");
  ASSERT_TRUE(u.has_value());
  EXPECT_TRUE(u->has_opaque_path());
  EXPECT_FALSE(u->is_special());
  const auto h = url::Url::parse("foo:/x");
  ASSERT_TRUE(h.has_value());
  EXPECT_FALSE(h->has_opaque_path());
}

TEST(UrlParse, FileUrls) {
  check({
      {"file:///tmp/x", "", "file:///tmp/x", "", nullopt, "/tmp/x", nullopt, nullopt},
      {"file://localhost/etc", "", "file:///etc", "", nullopt, "/etc", nullopt, nullopt},
      {"FILE://LOCALHOST/etc", "", "file:///etc", "", nullopt, "/etc", nullopt, nullopt},
      {"file://Host/x", "", "file://host/x", "host", nullopt, "/x", nullopt, nullopt},
      {"file://[::1]/x", "", "file://[::1]/x", "[::1]", nullopt, "/x", nullopt, nullopt},
      {"file:", "", "file:///", "", nullopt, "/", nullopt, nullopt},
      {"file:x", "", "file:///x", "", nullopt, "/x", nullopt, nullopt},
      {"file:\\\\h\\x", "", "file://h/x", "h", nullopt, "/x", nullopt, nullopt},
      {"file:c:/x", "", "file:///c:/x", "", nullopt, "/c:/x", nullopt, nullopt},
      {"file:///C|/x", "", "file:///C:/x", "", nullopt, "/C:/x", nullopt, nullopt},
      {"file://C|/x", "", "file:///C:/x", "", nullopt, "/C:/x", nullopt, nullopt},
      {"file:///C:/..", "", "file:///C:/", "", nullopt, "/C:/", nullopt, nullopt},
      {"file:///a/C|/x", "", "file:///a/C|/x", "", nullopt, "/a/C|/x", nullopt, nullopt},
  });
}

TEST(UrlParse, RelativeToBase) {
  constexpr std::string_view web = "http://example.com/a/b/c?q#f";
  constexpr std::string_view app = "app://localhost/index.html";
  check({
      {"d", web, "http://example.com/a/b/d", "example.com", nullopt, "/a/b/d", nullopt, nullopt},
      {"../d", web, "http://example.com/a/d", "example.com", nullopt, "/a/d", nullopt, nullopt},
      {"../../../../d", web, "http://example.com/d", "example.com", nullopt, "/d", nullopt, nullopt},
      {"..", web, "http://example.com/a/", "example.com", nullopt, "/a/", nullopt, nullopt},
      {".", web, "http://example.com/a/b/", "example.com", nullopt, "/a/b/", nullopt, nullopt},
      {"/d", web, "http://example.com/d", "example.com", nullopt, "/d", nullopt, nullopt},
      {"\\d", web, "http://example.com/d", "example.com", nullopt, "/d", nullopt, nullopt},
      {"?x", web, "http://example.com/a/b/c?x", "example.com", nullopt, "/a/b/c", "x", nullopt},
      {"#y", web, "http://example.com/a/b/c?q#y", "example.com", nullopt, "/a/b/c", "q", "y"},
      {"", web, "http://example.com/a/b/c?q", "example.com", nullopt, "/a/b/c", "q", nullopt},
      {"//other:81/x", web, "http://other:81/x", "other", 81, "/x", nullopt, nullopt},
      {"\\\\other\\x", web, "http://other/x", "other", nullopt, "/x", nullopt, nullopt},
      {"http:x", web, "http://example.com/a/b/x", "example.com", nullopt, "/a/b/x", nullopt, nullopt},
      {"https:x", web, "https://x/", "x", nullopt, "/", nullopt, nullopt},
      {"d", "http://u:p@h:8080/a", "http://u:p@h:8080/d", "h", 8080, "/d", nullopt, nullopt},
      {"assets/app.js", app, "app://localhost/assets/app.js", "localhost", nullopt, "/assets/app.js", nullopt, nullopt},
      {"/api?x=1", app, "app://localhost/api?x=1", "localhost", nullopt, "/api", "x=1", nullopt},
      {"\\c", "foo://h/a/b", "foo://h/a/\\c", "h", nullopt, "/a/\\c", nullopt, nullopt},
      {"//g", "foo://h/a/b", "foo://g", "g", nullopt, "", nullopt, nullopt},
      {"..//x", "sc:/a/b", "sc:/.//x", nullopt, nullopt, "//x", nullopt, nullopt},
      {"#frag", "about:blank", "about:blank#frag", nullopt, nullopt, "blank", nullopt, "frag"},
      {"#new", "about:blank?q#old", "about:blank?q#new", nullopt, nullopt, "blank", "q", "new"},
      {"x", "file:///C:/a/b", "file:///C:/a/x", "", nullopt, "/C:/a/x", nullopt, nullopt},
      {"/x", "file:///C:/a/b", "file:///C:/x", "", nullopt, "/C:/x", nullopt, nullopt},
      {"..", "file:///C:/", "file:///C:/", "", nullopt, "/C:/", nullopt, nullopt},
      {"/D:/x", "file:///C:/a/b", "file:///D:/x", "", nullopt, "/D:/x", nullopt, nullopt},
      {"D:/x", "file:///C:/a/b", "d:/x", nullopt, nullopt, "/x", nullopt, nullopt},  // "D" is a scheme
      {"//h/x", "file:///C:/a", "file://h/x", "h", nullopt, "/x", nullopt, nullopt},
      {"?q", "file://h/a", "file://h/a?q", "h", nullopt, "/a", "q", nullopt},
      {"https://other.example/", web, "https://other.example/", "other.example", nullopt, "/", nullopt, nullopt},
  });
}

TEST(UrlParse, Failures) {
  struct Failure {
    std::string_view input;
    std::string_view base;
    std::string_view error;
  };
  const Failure failures[] = {
      {"not a url", "", "relative URL without a base"},
      {"", "", "relative URL without a base"},
      {"/path", "", "relative URL without a base"},
      {"x", "about:blank", "relative URL with a cannot-be-a-base base"},
      {"https://", "", "empty host"},
      {"http:", "", "empty host"},
      {"http://user@/", "", "empty host"},
      {"http://:80/", "", "empty host"},
      {"foo://:80/", "", "empty host"},
      {"https://host:99999/", "", "invalid port number"},
      {"https://host:65536/", "", "invalid port number"},
      {"http://host:8x/", "", "invalid port number"},
      {"http://[::1/", "", "invalid IPv6 address"},
      {"http://[1:2:3]/", "", "invalid IPv6 address"},
      {"http://[::1::]/", "", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "", "invalid IPv6 address"},
      {"http://[::1.2.3]/", "", "invalid IPv6 address"},
      {"http://[::1.2.3.256]/", "", "invalid IPv6 address"},
      {"http://1.2.3.256/", "", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "", "invalid IPv4 address"},
      {"http://0x100000000/", "", "invalid IPv4 address"},
      {"http://09/", "", "invalid IPv4 address"},
      {"http://foo.09/", "", "invalid IPv4 address"},
      {"http://a b/", "", "invalid domain character"},
      {"http://a%20b/", "", "invalid domain character"},
      {"http://a<b/", "", "invalid domain character"},
      {"http://ex%00ample/", "", "invalid domain character"},
      {"file://host:80/", "", "invalid domain character"},
      {"sc://a b/", "", "invalid host character"},
      {"http://xn--a.example/", "", "invalid international domain name"},
      {"http://%ff/", "", "invalid international domain name"},
      {"http://\xC2\xAD/", "", "invalid international domain name"},
      {"http://xn--/", "", "invalid international domain name"},
      {"http://a\u200Db.example/", "", "invalid international domain name"},  // joiner out of context
      {"http://\u05D0a.example/", "", "invalid international domain name"},   // right-to-left label ending in "a"
      {"http://%E2%80%8D.example/", "", "invalid international domain name"},
      {"http://a\uFF05b.example/", "", "invalid domain character"},  // full-width "%" maps to "%"
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(testing::Message() << "input \"" << f.input << "\" base \"" << f.base << "\"");
    const auto u = parse(f.input, f.base);
    ASSERT_FALSE(u.has_value()) << u->href();
    EXPECT_EQ(u.error(), f.error);
  }
}

TEST(UrlParse, Origin) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://Example.com:443/x", "https://example.com"},
      {"http://h:8080/x?q#f", "http://h:8080"},
      {"https://user:pw@h/", "https://h"},
      {"http://[::1]:81/", "http://[::1]:81"},
      {"ws://h/", "ws://h"},
      {"app://localhost/", "null"},
      {"file:///x", "null"},
      {"about:blank", "null"},
      // A blob address has the origin of the web address it was made under.
      {"blob:https://Example.com:8443/a-b-c", "https://example.com:8443"},
      {"blob:http://h/x", "http://h"},
      {"blob:file:///x", "null"},
      {"blob:ws://h/x", "null"},
      {"blob:null/x", "null"},
  };
  for (const auto& [input, origin] : cases) {
    const auto u = url::Url::parse(input);
    ASSERT_TRUE(u.has_value()) << input;
    EXPECT_EQ(u->origin(), origin) << input;
  }
}

TEST(UrlParse, SearchAndHashKeepTheirPrefix) {
  const auto full = url::Url::parse("http://h/p?a=1#top");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->search(), "?a=1");
  EXPECT_EQ(full->hash(), "#top");
  EXPECT_EQ(full->scheme(), "http");
  const auto empty = url::Url::parse("http://h/p?#");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->hash(), "");
}

}  // namespace
