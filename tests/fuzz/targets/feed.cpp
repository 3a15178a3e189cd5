// The update feed as a server sends it: reading, the version's text and order, the choice of the
// platform entry, and the feed address template. Error texts quote the body, so they must still
// serialise into the page's status.
#include <array>

#include "core/json_text.hpp"
#include "fuzz_support.hpp"
#include "updater/feed.hpp"
#include "url/url.hpp"

namespace {

const std::array<std::string, 2> kKeys{"darwin-aarch64-app", "darwin-aarch64"};

void check_serialisable(const std::string& error) {
  const std::string json = core::json_text(nlohmann::json{{"lastError", error}});
  const auto parsed = nlohmann::json::parse(json, nullptr, false);
  fuzz::check(!parsed.is_discarded(), "an error text does not serialise to valid JSON", error);
}

void check_url(const std::string& text) {
  const auto parsed = url::Url::parse(text);
  fuzz::check(parsed && parsed->href() == text, "a URL from the feed is not in its serialised form", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::text(data, size);
  auto feed = updater::parse_update_feed(body);
  if (!feed) {
    check_serialisable(feed.error());
  } else {
    const shell::Version& version = feed->manifest.version;
    const auto again = shell::Version::parse(version.to_string());
    fuzz::check(again && *again == version, "the feed version does not survive text and parse", version.to_string());
    for (const char* current : {"0.0.0", "0.1.4", "999999.0.0"}) {
      const shell::Version now = *shell::Version::parse(current);
      const auto release = updater::select_release(feed->manifest, feed->document, now, kKeys);
      if (!release) {
        check_serialisable(release.error());
        continue;
      }
      fuzz::check(release->has_value() == (version > now), "a release was chosen against the version order",
                  version.to_string() + " vs " + current);
      if (*release) {
        check_url((*release)->download_url);
        const auto chosen = shell::Version::parse((*release)->version);
        fuzz::check(chosen && *chosen == version, "the release names another version", (*release)->version);
      }
    }
  }
  // The same bytes as a feed address template.
  const shell::Version current = *shell::Version::parse("1.2.3-beta.1");
  if (const auto address = updater::expand_feed_url(body, current, "darwin", "aarch64", "app"))
    check_url(*address);
  else
    check_serialisable(address.error());
  return 0;
}
