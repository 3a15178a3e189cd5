// The update feed: reading the JSON document, choosing the release for this platform and building
// the feed address from its template.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "shell/semver.hpp"

namespace updater {

struct PlatformEntry {
  std::string url;  // the archive address, as the URL parser serialises it
  std::string signature;
};

struct UpdateManifest {
  shell::Version version;  // leading "v"s removed, parsed
  std::optional<std::string> notes, pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;  // absent when missing or null
  std::optional<std::string> url, signature;                      // top level; unused when `platforms` is set
};

struct UpdateRelease {
  std::string version;  // normalised text, no leading "v"
  std::string download_url;
  std::string signature;  // base64 text of the .sig file
  std::optional<std::string> notes, date;
  nlohmann::json raw_json;  // the whole feed document
};

// A feed read in one pass: the checked manifest and the document it came from.
struct UpdateFeed {
  UpdateManifest manifest;
  nlohmann::json document;
};

// Reads and checks a feed document. Errors name the first problem in document order: malformed
// JSON, a wrong type, a repeated field, a bad version, date or archive URL; missing fields last.
core::Result<UpdateFeed> parse_update_feed(std::string_view body);
core::Result<UpdateManifest> parse_update_manifest(std::string_view body);

// Nothing when the manifest's version is not greater than `current` (decided before any platform
// lookup). Otherwise the release for the first of `keys` found in `platforms`, or the top-level
// url/signature when there is no `platforms`. `document` (the parsed feed, usually moved in from
// parse_update_feed) becomes the release's raw_json.
core::Result<std::optional<UpdateRelease>> select_release(const UpdateManifest& manifest, nlohmann::json document,
                                                          const shell::Version& current,
                                                          std::span<const std::string> keys);

// The feed address with {{current_version}}, {{target}}, {{arch}} and {{bundle_type}} (also in their
// percent-encoded form) replaced, parsed again as a URL; returns the serialised URL.
core::Result<std::string> expand_feed_url(std::string_view address, const shell::Version& current,
                                          std::string_view target, std::string_view arch, std::string_view bundle_type);

}  // namespace updater
