// The first check of a started app against feeds and archives that go wrong, or right in an
// unusual way: the status's lastError, the update log and the bundle on disk for each.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "updates/state.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Every check-stage failure in the table is this prefix plus the message, so lastError and the
// "FAILED: " log line both begin with the feed URL followed by a colon and a space.
const std::string kCheck = "check " + uc::feed_url() + ": ";

// A feed entry for a release, signed as it would be published.
json signed_entry(const uc::Release& release, std::string_view comment = "version:1.2.0",
                  std::optional<uc::fs::path> key = std::nullopt) {
  // The URL is the server's base plus the release's served path. The signature covers the archive
  // bytes in the prehashed form and carries `comment` as its trusted comment. With no `key`, sign
  // falls back to the build's signing key.
  return {{"url", uc::base_url() + release.path},
          {"signature", uc::sign(release.archive, uc::SigForm::prehashed, comment, std::move(key))}};
}

// Serialises a JSON document as the feed body. raw_feed below sends its text unchanged, for feeds
// that a json value cannot express.
uc::Response feed(const json& document) {
  return {.status = 200, .body = document.dump(), .type = "application/json"};
}
uc::Response raw_feed(std::string text) {
  return {.status = 200, .body = std::move(text), .type = "application/json"};
}
// Serves the archive from disk rather than from a body; the path is relative to served_dir, which
// is the server's --root.
uc::Response archive(const uc::Release& release) {
  return {.file = uc::fs::relative(release.archive, uc::served_dir())};
}

// Maps each served path to the list of responses the server gets for it. An empty Scenario routes
// nothing at all.
struct Scenario {
  uc::Routes routes;
  std::optional<uc::Release> installs;  // the release the bundle must hold afterwards
};

// `error` empty means lastError must be null. `log` is the exact expected update log, line for
// line.
struct EdgeCase {
  const char* name;
  std::function<Scenario()> setup;
  std::optional<std::string> error;  // lastError
  std::vector<std::string> log;
  std::size_t downloads;  // archive requests the server must see
};

// One release, one route for its archive, and the feed the case makes from them.
Scenario with_release(const std::function<uc::Response(const uc::Release&)>& make_feed, bool served = true,
                      bool installs = false) {
  // Each call builds and packs the release afresh. Because of this, a case that edits the archive,
  // such as tampered_archive, cannot leak its changes into another case.
  const uc::Release release = uc::make_release("q-1.2.0", "1.2.0");
  Scenario s;
  // The feed is made after the archive exists, so signed_entry signs the bytes that will be
  // served.
  s.routes[std::string(uc::kFeedPath)] = {make_feed(release)};
  // With served false, the archive path has no route; archive_404 expects a 404 for it.
  if (served) s.routes[release.path] = {archive(release)};
  if (installs) s.installs = release;
  return s;
}

// Both fallback keys are listed, in kPlatformKeys order, inside one backquoted array.
const std::string kFallbackMissing = "None of the fallback platforms `[\"" + uc::kPlatformKeys[0] + "\", \"" +
                                     uc::kPlatformKeys[1] + "\"]` were found in the response `platforms` object";
const std::string kVersionMismatch =
    "The update was signed for version 1.1.0 but the update endpoint announced version 1.2.0. The endpoint response "
    "may have been tampered with to force installing a different release.";

const EdgeCase kCases[] = {
    {"feed_204_with_body",
     [] {
       // The status is 204 even though a body with a higher version is present. The expected
       // outcome is "up to date" with no download, so that body is never acted on.
       return Scenario{{{std::string(uc::kFeedPath),
                         {{.status = 204, .body = R"({"version":"9.9.9"})", .type = "application/json"}}}}};
     },
     std::nullopt,
     {"up to date"},
     0},
    {"same_version_without_platform_entry",
     [] {
       // The version matches the running app's own version (0.1.4 in every log line), and the feed
       // has no entry for this platform. The case still ends as "up to date" with no error, not as
       // a missing-platform failure.
       return with_release([](const uc::Release& r) {
         return feed({{"version", "0.1.4"}, {"platforms", {{"windows-x86_64", signed_entry(r)}}}});
       });
     },
     std::nullopt,
     {"up to date"},
     0},
    {"older_version",
     [] {
       return with_release([](const uc::Release& r) {
         return feed({{"version", "0.1.3"}, {"platforms", {{uc::kPlatformKeys[0], signed_entry(r)}}}});
       });
     },
     std::nullopt,
     {"up to date"},
     0},
    // A feed is small: a mirror that sends more fails the check before anything grows without bound.
    {"feed_over_one_mib",
     [] {
       // The notes alone are 1 << 20 = 1048576 bytes. The JSON around them pushes the body past
       // the 1048576-byte limit named in the expected error.
       return Scenario{
           {{std::string(uc::kFeedPath), {feed({{"version", "1.2.0"}, {"notes", std::string(1 << 20, 'n')}})}}}};
     },
     kCheck + "response body larger than 1048576 bytes for url (" + uc::feed_url() + ")",
     {"FAILED: " + kCheck + "response body larger than 1048576 bytes for url (" + uc::feed_url() + ")"},
     0},
    {"feed_404",
     [] { return Scenario{}; },
     kCheck + "Could not fetch a valid release JSON from the remote",
     {"FAILED: " + kCheck + "Could not fetch a valid release JSON from the remote"},
     0},
    {"archive_404",
     [] {
       return with_release(
           [](const uc::Release& r) {
             return feed({{"version", "1.2.0"}, {"platforms", {{uc::kPlatformKeys[0], signed_entry(r)}}}});
           },
           /*served=*/false);
     },
     "install 1.2.0: `Download request failed with status: 404 Not Found`",
     {"found 1.2.0, downloading", "FAILED: install 1.2.0: `Download request failed with status: 404 Not Found`"},
     1},
    {"signature_from_another_key",
     [] {
       return with_release([](const uc::Release& r) {
         return feed(
             {{"version", "1.2.0"},
              {"platforms", {{uc::kPlatformKeys[0], signed_entry(r, "version:1.2.0", uc::foreign_signing_key())}}}});
       });
     },
     "install 1.2.0: The signature was created with a different key than the one provided",
     {"found 1.2.0, downloading",
      "FAILED: install 1.2.0: The signature was created with a different key than the one provided"},
     1},
    {"tampered_archive",
     [] {
       return with_release([](const uc::Release& r) {
         // The entry is signed before the archive is altered, so the signature matches the
         // original bytes and not the served ones.
         const json entry = signed_entry(r);
         // One byte changed after signing, in the middle of the compressed data.
         std::string bytes = uc::read_file(r.archive);
         // XOR with 0x01 flips the lowest bit of the middle byte, so the file length stays the
         // same.
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
         uc::write_file(r.archive, bytes);
         return feed({{"version", "1.2.0"}, {"platforms", {{uc::kPlatformKeys[0], entry}}}});
       });
     },
     "install 1.2.0: The signature verification failed",
     {"found 1.2.0, downloading", "FAILED: install 1.2.0: The signature verification failed"},
     1},
    {"signed_version_mismatch",
     [] {
       return with_release([](const uc::Release& r) {
         // The trusted comment claims version 1.1.0 while the feed announces 1.2.0;
         // kVersionMismatch is the expected result.
         return feed({{"version", "1.2.0"}, {"platforms", {{uc::kPlatformKeys[0], signed_entry(r, "version:1.1.0")}}}});
       });
     },
     "install 1.2.0: " + kVersionMismatch,
     {"found 1.2.0, downloading", "FAILED: install 1.2.0: " + kVersionMismatch},
     1},
    {"only_target_arch_key_installs",
     [] {
       return with_release(
           [](const uc::Release& r) {
             // Only the second fallback key is present, and the release still installs.
             return feed({{"version", "1.2.0"}, {"platforms", {{uc::kPlatformKeys[1], signed_entry(r)}}}});
           },
           true, /*installs=*/true);
     },
     std::nullopt,
     {"found 1.2.0, downloading", "installed 1.2.0; restart to use it"},
     1},
    {"only_foreign_platforms",
     [] {
       return with_release([](const uc::Release& r) {
         // Every key here is one the check does not use, so it fails at the feed stage with zero
         // downloads.
         return feed({{"version", "1.2.0"},
                      {"platforms",
                       {{"darwin-aarch64-app", signed_entry(r)},
                        {"darwin-aarch64", signed_entry(r)},
                        {"linux-riscv64-app", signed_entry(r)},
                        {"windows-x86_64", signed_entry(r)}}}});
       });
     },
     kCheck + kFallbackMissing,
     {"FAILED: " + kCheck + kFallbackMissing},
     0},
    {"v_prefixed_version",
     [] {
       return with_release(
           [](const uc::Release& r) {
             // The feed's "v1.2.0" is logged and reported as "1.2.0".
             return feed({{"version", "v1.2.0"}, {"platforms", {{uc::kPlatformKeys[0], signed_entry(r)}}}});
           },
           true, /*installs=*/true);
     },
     std::nullopt,
     {"found 1.2.0, downloading", "installed 1.2.0; restart to use it"},
     1},
    {"malformed_json",
     [] { return with_release([](const uc::Release&) { return raw_feed(R"({"version": "1.2.0", )"); }); },
     kCheck + "error decoding response body",
     {"FAILED: " + kCheck + "error decoding response body"},
     0},
    {"missing_version",
     [] {
       return with_release([](const uc::Release& r) {
         return feed({{"notes", "no version"}, {"platforms", {{uc::kPlatformKeys[0], signed_entry(r)}}}});
       });
     },
     kCheck + "missing field `version`",
     {"FAILED: " + kCheck + "missing field `version`"},
     0},
    {"duplicate_url",
     [] {
       return with_release([](const uc::Release& r) {
         const json entry = signed_entry(r);
         const std::string url = entry["url"];
         // Built as raw text because a json object cannot hold "url" twice.
         return raw_feed(R"({"version":"1.2.0","platforms":{")" + uc::kPlatformKeys[0] + R"(":{"url":")" + url +
                         R"(","url":")" + url + R"(","signature":")" + entry["signature"].get<std::string>() +
                         R"("}}})");
       });
     },
     kCheck + "duplicate field `url`",
     {"FAILED: " + kCheck + "duplicate field `url`"},
     0},
};

// gtest prints a failing parameter through this, so failures show the case name and not the
// struct's bytes.
void PrintTo(const EdgeCase& c, std::ostream* os) {
  *os << c.name;
}

class UpdateEdgeCases : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(UpdateEdgeCases, OutcomeLogAndBundle) {
  const EdgeCase& c = GetParam();
  // setup runs inside the test body, so each case creates its own files only when it runs.
  const Scenario setup = c.setup();
  // This is the path make_release("q-1.2.0", ...) serves. It is counted for every case, including
  // cases whose feed never names it.
  const std::string archive_path = "/archives/q-1.2.0.tar.gz";
  uc::server().set_routes(setup.routes);
  const uc::Tree before = uc::snapshot(uc::bundle());
  // An empty snapshot would make the unchanged-bundle check below pass trivially.
  ASSERT_FALSE(before.empty());

  auto app = uc::start_app();
  // The loop's first check; its last log line follows the status by a moment.
  ASSERT_TRUE(uc::wait_for_check(*app, 20s)) << "the first check did not finish";
  // Waits for at least as many lines as expected; the exact comparison comes later.
  ASSERT_TRUE(uc::wait_until([&] { return uc::update_log().size() >= c.log.size(); }, 10s))
      << testing::PrintToString(uc::update_log());

  const json status = quelto_lib::status_json(app->handle());
  if (c.error)
    EXPECT_EQ(status["lastError"], *c.error);
  else
    EXPECT_TRUE(status["lastError"].is_null()) << status.dump();
  EXPECT_EQ(status["checking"], false);
  // lastChecked must be set after a failed check as well.
  EXPECT_TRUE(status["lastChecked"].is_number_unsigned()) << status.dump();
  EXPECT_EQ(status["ready"], setup.installs ? json("1.2.0") : json(nullptr));
  EXPECT_EQ(uc::update_log(), c.log);
  // Exactly one feed request, whatever the outcome.
  EXPECT_EQ(uc::server().count(uc::kFeedPath), 1u);
  EXPECT_EQ(uc::server().count(archive_path), c.downloads);

  if (setup.installs) {
    ASSERT_TRUE(uc::wait_until([&] { return uc::calls_starting(*app, "show_notification").size() == 1; }, 10s));
    EXPECT_EQ(uc::snapshot(uc::bundle()), uc::snapshot(setup.installs->staged));
  } else {
    // Compared whole, byte for byte: nothing may have been written, moved or left behind.
    EXPECT_TRUE(uc::snapshot(uc::bundle()) == before) << "the bundle changed";
    EXPECT_TRUE(uc::calls_starting(*app, "show_notification").empty());
  }
  // The updater leaves nothing in its work folder, whatever the outcome.
  EXPECT_TRUE(uc::fs::is_empty(uc::root() / "tmp"));
  // The app is destroyed here, inside the test, so its shutdown finishes before the next case
  // replaces the server's routes.
  app.reset();
}

// Each case's name becomes its test name, so names must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, UpdateEdgeCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

}  // namespace
