// The update feed: reading and checking the document, choosing the release, expanding the address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/feed.hpp"
#include "updater/platform_keys.hpp"
#include "updater/updater.hpp"
#include "url/url.hpp"

namespace {

using updater::parse_update_feed;
using updater::parse_update_manifest;

// Keys in lookup order: the "-app" entry is preferred, and the plain platform entry is the
// fallback.
const std::vector<std::string> kKeys{"darwin-aarch64-app", "darwin-aarch64"};

// Dereferences the parse result without checking it, so callers pass only texts that parse as
// versions.
shell::Version version(std::string_view text) {
  return *shell::Version::parse(text);
}

// Expected address errors are taken from the same URL parser, so these cases follow its wording
// rather than repeating it.
std::string url_error(std::string_view text) {
  return url::Url::parse(text).error();
}

// Each body must fail. Some details the cases show: "name" is another spelling of "version", so
// either key paired with the other counts as a duplicate `version`. Top-level url and signature
// are required only when platforms is absent or null. A signature of null counts as not set.
// Fields are checked in document order, so a type error in an earlier field is reported before a
// later duplicate.
TEST(UpdateFeed, ErrorsNameTheFirstProblem) {
  struct Case {
    std::string body;
    std::string error;
    // Date errors are matched on their fixed start only, since the rest of the text comes from the
    // date checker.
    bool prefix = false;  // for texts from the date checker
  };
  const std::string entry = R"({"url":"https://dl.example/a.tar.gz","signature":"c2ln"})";
  const Case cases[] = {
      {R"({})", "missing field `version`"},
      {R"({"notes":"n","url":"https://dl.example/a","signature":"s"})", "missing field `version`"},
      {R"({"version":"1.0.0","version":"1.0.1","url":"https://dl.example/a","signature":"s"})",
       "duplicate field `version`"},
      {R"({"name":"1.0.0","version":"1.0.0","url":"https://dl.example/a","signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":"1.0.0","name":"1.0.0","url":"https://dl.example/a","signature":"s"})",
       "duplicate field `version`"},
      {R"({"name":"1.0.0","name":"1.0.0"})", "duplicate field `version`"},
      {R"({"version":"1.0.0","notes":null,"notes":"b"})", "duplicate field `notes`"},
      {R"({"version":"1.0.0","pub_date":null,"pub_date":null})", "duplicate field `pub_date`"},
      {R"({"version":"1.0.0","url":"https://dl.example/a","url":"https://dl.example/b","signature":"s"})",
       "duplicate field `url`"},
      {R"({"version":"1.0.0","platforms":{},"signature":"a","signature":"b"})", "duplicate field `signature`"},
      {R"({"version":"1.0.0","platforms":null,"platforms":{}})", "duplicate field `platforms`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://dl.example/a","url":"https://dl.example/b","signature":"s"}}})",
       "duplicate field `url`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s","url":"https://dl.example/a","signature":"t"}}})",
       "duplicate field `signature`"},
      // A type error before a duplicate wins: fields are checked in document order.
      {R"({"version":3,"version":"1.0.0"})", "invalid type: integer `3`, expected a string"},
      {R"({"version":"1.0.0","version":3})", "duplicate field `version`"},
      {R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"signature":"s"}}})", "missing field `url`"},
      {R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"https://dl.example/a"}}})",
       "missing field `signature`"},
      {R"({"version":"1.0.0"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","platforms":null,"signature":"s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","platforms":null,"url":"https://dl.example/a"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://dl.example/a","signature":null})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.2","url":"https://dl.example/a","signature":"s"})", shell::Version::parse("1.2").error()},
      {R"({"version":"V1.2.0"})", shell::Version::parse("V1.2.0").error()},
      {R"({"version":"v","url":"https://dl.example/a","signature":"s"})", "empty string, expected a semver version"},
      {R"({"version":null})", "invalid type: null, expected a string"},
      {R"({"version":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"version":["1.0.0"]})", "invalid type: sequence, expected a string"},
      {R"({"version":"1.0.0","notes":1.5})", "invalid type: floating point `1.5`, expected a string or null"},
      {R"({"version":"1.0.0","pub_date":{}})", "invalid type: map, expected a string or null"},
      {R"({"version":"1.0.0","platforms":"darwin"})",
       R"(invalid type: string "darwin", expected a map of platform entries or null)"},
      {R"({"version":"1.0.0","platforms":{"darwin-aarch64":[]}})",
       "invalid type: sequence, expected a platform entry object"},
      {R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":7,"signature":"s"}}})",
       "invalid type: integer `7`, expected a string"},
      {R"({"version":"1.0.0","url":-2,"signature":"s"})", "invalid type: integer `-2`, expected a string"},
      {R"(["1.0.0"])", "invalid type: sequence, expected an update manifest object"},
      {R"("1.0.0")", R"(invalid type: string "1.0.0", expected an update manifest object)"},
      {R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"not a url","signature":"s"}}})",
       url_error("not a url")},
      {R"({"version":"1.0.0","url":"https://","signature":"s"})", url_error("https://")},
      {R"({"version":"1.0.0","pub_date":"2025-02-30T00:00:00Z"})", "invalid value for `pub_date`: ", true},
      // A body that is no JSON document: the HTTP client's decoding error.
      {R"({"version":)", "error decoding response body"},
      {R"({"version":"1.0.0",})", "error decoding response body"},
      {R"({"version":"1.0.0","url":"https://dl.example/a","signature":"s"} x)", "error decoding response body"},
      {"", "error decoding response body"},
      {"{\"version\":\"1.0.0\xff\"}", "error decoding response body"},
      // The JSON reader would stop at a NUL and take the document before it.
      {std::string(R"({"version":"1.0.0","url":"https://dl.example/a","signature":"s"})") + std::string("\0garbage", 8),
       "error decoding response body"},
      {std::string("\0", 1), "error decoding response body"},
  };
  // Every case fails. Most errors must match exactly, and the date cases only by their start.
  for (const Case& c : cases) {
    const auto feed = parse_update_manifest(c.body);
    ASSERT_FALSE(feed) << c.body;
    if (c.prefix)
      EXPECT_TRUE(feed.error().starts_with(c.error)) << c.body << "\n  got: " << feed.error();
    else
      EXPECT_EQ(feed.error(), c.error) << c.body;
  }
}

// A leading "v" is stripped, even twice ("vv1.2.0-rc.1+b.7" gives "1.2.0-rc.1+b.7"), while
// pre-release and build parts are kept. Unknown keys are not checked for duplicates.
TEST(UpdateFeed, ReadsFields) {
  struct Case {
    const char* body;
    const char* version;
  };
  const Case cases[] = {
      {R"({"version":"1.2.0","url":"https://dl.example/a","signature":"s"})", "1.2.0"},
      {R"({"version":"v1.2.0","url":"https://dl.example/a","signature":"s"})", "1.2.0"},
      {R"({"version":"vv1.2.0-rc.1+b.7","url":"https://dl.example/a","signature":"s"})", "1.2.0-rc.1+b.7"},
      {R"({"name":"v2.0.0","url":"https://dl.example/a","signature":"s"})", "2.0.0"},
      // Unknown keys are ignored, repeated or not.
      {R"({"extra":1,"extra":[{}],"version":"1.2.0","url":"https://dl.example/a","signature":"s"})", "1.2.0"},
  };
  for (const Case& c : cases) {
    const auto m = parse_update_manifest(c.body);
    ASSERT_TRUE(m) << c.body << ": " << m.error();
    EXPECT_EQ(m->version.to_string(), c.version);
  }

  // A hostile feed nested very deeply in an ignored field is read without exhausting the stack.
  const std::string deep = R"({"version":"1.2.0","url":"https://dl.example/a","signature":"s","x":)" +
                           std::string(100000, '[') + std::string(100000, ']') + "}";
  // The 100000 nested brackets sit in the unknown key "x", so parsing must pass over them without
  // recursing per level.
  EXPECT_TRUE(parse_update_feed(deep));

  // The platform url is normalised: the scheme and host come out lowercase. The top-level url is
  // not a valid address here, yet parsing succeeds because platforms is present.
  const auto full = parse_update_feed(R"({"version":"1.3.0","notes":"Fixes","pub_date":"2025-01-31T12:00:00Z",
      "platforms":{"darwin-aarch64":{"url":"HTTPS://DL.example/q.tar.gz","signature":"c2ln","size":3}},
      "url":"ignored because of platforms"})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->manifest.notes, "Fixes");
  EXPECT_EQ(full->manifest.pub_date, "2025-01-31T12:00:00Z");
  ASSERT_TRUE(full->manifest.platforms);
  ASSERT_EQ(full->manifest.platforms->size(), 1u);
  EXPECT_EQ(full->manifest.platforms->at("darwin-aarch64").url, "https://dl.example/q.tar.gz");
  EXPECT_EQ(full->manifest.platforms->at("darwin-aarch64").signature, "c2ln");
  // Unknown fields such as "size" are missing from the typed manifest but stay in the raw document
  // that parse_update_feed returns beside it.
  EXPECT_EQ(full->document.at("platforms").at("darwin-aarch64").at("size"), 3);

  // Null for notes, pub_date and platforms reads as an empty optional. With platforms null, the
  // top-level url and signature are the ones read.
  const auto nulls = parse_update_manifest(
      R"({"version":"1.3.0","notes":null,"pub_date":null,"platforms":null,"url":"https://dl.example/a","signature":"s"})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->notes);
  EXPECT_FALSE(nulls->pub_date);
  EXPECT_FALSE(nulls->platforms);
  EXPECT_EQ(nulls->url, "https://dl.example/a");
  EXPECT_EQ(nulls->signature, "s");
}

// The good dates show what passes: lowercase t and z, fractional seconds, a -00:00 offset, the
// 2024 leap day and year 0000. A :60 second passes only where the UTC time is 23:59;
// "2017-01-01T00:59:60+01:00" is 23:59:60 UTC.
TEST(UpdateFeed, PublicationDateIsRfc3339) {
  const char* good[] = {"2025-01-31T12:00:00Z",      "2025-01-31t12:00:00z", "2025-01-31T12:00:00.123456+02:00",
                        "2024-02-29T00:00:00-00:00", "2016-12-31T23:59:60Z", "2017-01-01T00:59:60+01:00",
                        "0000-01-01T00:00:00Z"};
  // These fail: a missing time or offset, a space as separator, one-digit fields, month 0 or 13,
  // 29 February 2023, 31 April, hour 24, minute 60, second 61, a :60 second at 12:00 UTC, a dot
  // with no digits, an offset without a colon or of 24 hours, and trailing text.
  const char* bad[] = {"2025-01-31",
                       "2025-01-31 12:00:00Z",
                       "2025-01-31T12:00:00",
                       "2025-1-31T12:00:00Z",
                       "2025-00-10T12:00:00Z",
                       "2025-13-10T12:00:00Z",
                       "2023-02-29T00:00:00Z",
                       "2025-04-31T00:00:00Z",
                       "2025-01-31T24:00:00Z",
                       "2025-01-31T12:60:00Z",
                       "2025-01-31T12:00:61Z",
                       "2025-01-31T12:00:60Z",
                       "2025-01-31T12:00:00.Z",
                       "2025-01-31T12:00:00+0200",
                       "2025-01-31T12:00:00+24:00",
                       "2025-01-31T12:00:00Z ",
                       "",
                       "yesterday"};
  // Builds a feed that is otherwise valid, so only pub_date can make it fail.
  const auto feed = [](const char* date) {
    return R"({"version":"1.0.0","url":"https://dl.example/a","signature":"s","pub_date":")" + std::string(date) +
           "\"}";
  };
  for (const char* date : good) {
    const auto m = parse_update_manifest(feed(date));
    ASSERT_TRUE(m) << date << ": " << m.error();
    // The accepted date is kept as written, lowercase letters included, and is not normalised.
    EXPECT_EQ(m->pub_date, date);
  }
  for (const char* date : bad) {
    const auto m = parse_update_manifest(feed(date));
    ASSERT_FALSE(m) << date;
    EXPECT_TRUE(m.error().starts_with("invalid value for `pub_date`: ")) << m.error();
  }
}

// platform_keys appends "-app" to the name for the first key and uses the bare name for the
// second. The expected macOS name is darwin-aarch64 even when x86_64 is passed.
TEST(UpdateFeed, PlatformKeysFollowTheSystem) {
  using shell::Os;
  using Keys = std::vector<std::string>;
  EXPECT_EQ(updater::platform_keys(updater::platform_name(Os::macos, "x86_64"), "app"),
            (Keys{"darwin-aarch64-app", "darwin-aarch64"}));
  EXPECT_EQ(updater::platform_keys(updater::platform_name(Os::gnu_linux, "x86_64"), "app"),
            (Keys{"linux-x86_64-app", "linux-x86_64"}));
  EXPECT_EQ(updater::platform_keys(updater::platform_name(Os::gnu_linux, "aarch64"), "app"),
            (Keys{"linux-aarch64-app", "linux-aarch64"}));
#if defined(__linux__)
  // What a build here looks up: its own system and processor, never the macOS release.
  const updater::UpdaterSettings settings;
  // A default UpdaterSettings on a Linux build looks up its own target and the architecture it was
  // compiled for.
  EXPECT_EQ(settings.target, "linux");
  EXPECT_EQ(settings.arch, updater::build_arch());
#if defined(__x86_64__)
  EXPECT_EQ(updater::build_arch(), "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(updater::build_arch(), "aarch64");
#endif
#endif
}

// Selection runs in this order. First the feed version is compared with the current one; if it is
// not newer the result is "nothing", with no error, even when no platform entry matches. Next, a
// platforms map that is present, even when empty, is searched for the keys in order and wins over
// the top-level url. When none of the keys is found, the error lists all of them.
TEST(UpdateFeed, SelectsRelease) {
  const std::string both = R"("platforms":{
      "darwin-aarch64":{"url":"https://dl.example/plain.tar.gz","signature":"plain"},
      "darwin-aarch64-app":{"url":"https://dl.example/app.tar.gz","signature":"app"},
      "linux-x86_64":{"url":"https://dl.example/linux.tar.gz","signature":"linux"}})";
  const std::string plain_only =
      R"("platforms":{"darwin-aarch64":{"url":"https://dl.example/plain.tar.gz","signature":"plain"}})";
  const std::string foreign =
      R"("platforms":{"linux-x86_64":{"url":"https://dl.example/linux.tar.gz","signature":"linux"},
      "windows-x86_64":{"url":"https://dl.example/win.zip","signature":"win"}})";
  const std::string top = R"("url":"https://dl.example/top.tar.gz","signature":"top")";
  const std::string no_platform_error =
      R"(None of the fallback platforms `["darwin-aarch64-app", "darwin-aarch64"]` were found in the response `platforms` object)";

  struct Case {
    // feed_version and fields are joined into a body. For example, "1.3.0" with plain_only gives
    // {"version":"1.3.0","platforms":{"darwin-aarch64":…}}.
    std::string feed_version, fields, current;
    std::string url;  // empty: nothing offered
    std::string error = {};
  };
  // Version order follows these cases: a pre-release sorts below its release, and build metadata
  // sorts above the same release without it. A feed of 1.2.0+build.1 against a current
  // 1.2.0+build.2 is not newer, while 1.2.0+build.2 against 1.2.0+build.1 is newer.
  const Case cases[] = {
      {"1.3.0", both, "1.2.0", "https://dl.example/app.tar.gz"},
      {"1.3.0", plain_only, "1.2.0", "https://dl.example/plain.tar.gz"},
      {"1.3.0", plain_only + "," + top, "1.2.0", "https://dl.example/plain.tar.gz"},  // platforms win
      {"1.3.0", R"("platforms":null,)" + top, "1.2.0", "https://dl.example/top.tar.gz"},
      {"1.3.0", top, "1.2.0", "https://dl.example/top.tar.gz"},
      {"1.3.0", foreign, "1.2.0", "", no_platform_error},
      {"1.3.0", foreign + "," + top, "1.2.0", "", no_platform_error},
      {"1.3.0", R"("platforms":{})", "1.2.0", "", no_platform_error},
      // Not newer: nothing, decided before looking for a platform.
      {"1.2.0", both, "1.2.0", ""},
      {"v1.2.0", foreign, "1.2.0", ""},
      {"1.1.9", foreign, "1.2.0", ""},
      {"1.2.0-rc.1", both, "1.2.0", ""},
      {"1.2.0+build.1", both, "1.2.0+build.2", ""},
      {"1.2.0", both, "1.2.0+build.1", ""},
      // Same release with later build metadata sorts above.
      {"1.2.0+build.2", both, "1.2.0+build.1", "https://dl.example/app.tar.gz"},
      {"1.2.0+build.1", both, "1.2.0", "https://dl.example/app.tar.gz"},
      {"1.2.0", both, "1.2.0-rc.1", "https://dl.example/app.tar.gz"},
  };
  for (const Case& c : cases) {
    const std::string body = R"({"version":")" + c.feed_version + R"(",)" + c.fields + "}";
    auto feed = parse_update_feed(body);
    ASSERT_TRUE(feed) << body << ": " << feed.error();
    // The result has three outcomes: an error, an empty optional meaning no update is offered, or
    // a release with its download address.
    const auto release = updater::select_release(feed->manifest, feed->document, version(c.current), kKeys);
    // A non-empty error wins over the url field. An empty url with no error means the release must
    // be absent.
    if (!c.error.empty()) {
      ASSERT_FALSE(release) << body;
      EXPECT_EQ(release.error(), c.error);
    } else if (c.url.empty()) {
      ASSERT_TRUE(release) << body << ": " << release.error();
      EXPECT_FALSE(*release) << body;
    } else {
      ASSERT_TRUE(release && *release) << body;
      EXPECT_EQ((*release)->download_url, c.url) << body;
    }
  }
}

// The release keeps the version with its "v" prefix stripped, the notes, the date, and the whole
// feed as raw JSON, custom keys included.
TEST(UpdateFeed, ReleaseCarriesFeedDetails) {
  const std::string body = R"({"version":"vv1.3.0-beta.2","notes":"Notes","pub_date":"2025-01-31T12:00:00Z",
      "platforms":{"darwin-aarch64":{"url":"https://dl.example/q.tar.gz","signature":"c2ln"}},"custom":{"k":[1,2]}})";
  auto feed = parse_update_feed(body);
  ASSERT_TRUE(feed) << feed.error();
  // Parsed separately before the document is moved into select_release, so it can be compared with
  // what the release received.
  const nlohmann::json expected_document = nlohmann::json::parse(body);
  const auto release = updater::select_release(feed->manifest, std::move(feed->document), version("1.2.0"), kKeys);
  ASSERT_TRUE(release && *release);
  EXPECT_EQ((*release)->version, "1.3.0-beta.2");
  EXPECT_EQ((*release)->download_url, "https://dl.example/q.tar.gz");
  EXPECT_EQ((*release)->signature, "c2ln");
  EXPECT_EQ((*release)->notes, "Notes");
  EXPECT_EQ((*release)->date, "2025-01-31T12:00:00Z");
  EXPECT_EQ((*release)->raw_json, expected_document);
}

// The four {{…}} placeholders are replaced, including spellings with percent-encoded braces. The
// version is escaped, so "+" becomes %2B. An address with no placeholders passes through
// unchanged.
TEST(UpdateFeed, ExpandsAddressTemplates) {
  struct Case {
    const char* address;
    const char* current;
    std::string expected;
  };
  const Case cases[] = {
      {"https://up.example/desktop/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", "1.2.0",
       "https://up.example/desktop/darwin/aarch64/1.2.0?b=app"},
      {"https://up.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/%7B%7Bbundle_type%7D%7D",
       "1.2.0", "https://up.example/darwin-aarch64/1.2.0/app"},
      {"https://up.example/{{current_version}}?v={{current_version}}&t=%7B%7Btarget%7D%7D", "1.2.0+build.5",
       "https://up.example/1.2.0%2Bbuild.5?v=1.2.0%2Bbuild.5&t=darwin"},
      {"https://up.example/latest.json", "1.2.0-rc.1", "https://up.example/latest.json"},
      {"HTTPS://Up.Example:443/./a/../{{arch}}", "1.0.0", "https://up.example/aarch64"},
  };
  for (const Case& c : cases) {
    const auto href = updater::expand_feed_url(c.address, version(c.current), "darwin", "aarch64", "app");
    ASSERT_TRUE(href) << c.address << ": " << href.error();
    EXPECT_EQ(*href, c.expected);
  }
  // A placeholder in the port position expands to "aarch64". The error matches the parser's error
  // for the expanded text, so expansion happens before the address is parsed.
  const auto bad =
      updater::expand_feed_url("https://up.example:{{arch}}/latest.json", version("1.0.0"), "darwin", "aarch64", "app");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), url_error("https://up.example:aarch64/latest.json"));
}

}  // namespace
