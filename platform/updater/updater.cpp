/*
 * Wires the self-updater into the app and runs one update. initialize reads the public key, the
 * running version and the config's "endpoints" into UpdaterSettings and registers them, with a
 * lazily made HTTP client, as UpdaterState. new_updater_builder must come after it and copies that
 * state into a builder, whose build() adds the bundle path of the running executable. An Updater
 * then asks the feeds, downloads the archive into memory, checks its minisign signature and hands
 * it to the installer, while on_cleanup shuts the shared client down.
 */
#include "updater/updater.hpp"

#include <unistd.h>

#include "core/fatal.hpp"
#include "shell/paths.hpp"
#include "shell/proxy_lookup.hpp"
#include "shell/relaunch.hpp"
#include "shell/test_trust.hpp"
#include "updater/minisign.hpp"
#include "url/url.hpp"

namespace updater {

namespace {

// Reported when no endpoint produced a feed and no error was remembered, for example an empty
// endpoint list or only non-2xx answers.
constexpr std::string_view kNoRelease = "Could not fetch a valid release JSON from the remote";

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

std::string user_agent(const shell::Version& version) {
  return "quelto-updater/" + version.to_string();
}

}  // namespace

std::size_t built_in_max_archive_bytes() {
  static_assert(QUELTO_UPDATE_MAX_ARCHIVE_BYTES > 0);
  return static_cast<std::size_t>(QUELTO_UPDATE_MAX_ARCHIVE_BYTES);
}

Updater::Updater(UpdaterSettings settings, std::filesystem::path bundle_path, std::shared_ptr<HttpClient> http,
                 InstallOptions install_options)
    : settings_(std::move(settings)),
      bundle_path_(std::move(bundle_path)),
      http_(std::move(http)),
      install_options_(std::move(install_options)) {}

asio::awaitable<core::Result<std::optional<UpdateRelease>>> Updater::check_update() const {
  std::optional<std::string> remembered;
  std::optional<UpdateFeed> found;
  for (const std::string& endpoint : settings_.endpoints) {
    auto address =
        expand_feed_url(endpoint, settings_.current_version, settings_.target, settings_.arch, settings_.bundle_type);
    // A feed address that cannot be expanded ends the whole check instead of moving on to the next
    // endpoint.
    if (!address) co_return std::unexpected(address.error());
    auto response = co_await http_->get(*address, "application/json", kMaxFeedBytes);
    if (!response) {
      // Only the latest transport or parse error is kept, and it is reported only if no later
      // endpoint yields a feed.
      remembered = response.error();
      continue;
    }
    // A 204 from any endpoint means no update and ends the check without asking the remaining
    // endpoints.
    if (response->status == 204) co_return std::nullopt;
    // Other non-2xx answers are skipped without being remembered.
    if (!is_success(response->status)) continue;
    const std::string_view body(reinterpret_cast<const char*>(response->body.data()), response->body.size());
    auto feed = parse_update_feed(body);
    if (!feed) {
      remembered = feed.error();
      continue;
    }
    found = std::move(*feed);
    break;
  }
  if (!found) co_return core::error(remembered.value_or(std::string(kNoRelease)));
  // With target "linux", arch "x86_64" and bundle type "app", the keys are "linux-x86_64-app" then
  // "linux-x86_64".
  const auto keys = platform_keys({settings_.target, settings_.arch}, settings_.bundle_type);
  co_return select_release(found->manifest, std::move(found->document), settings_.current_version, keys);
}

asio::awaitable<core::Result<std::vector<std::uint8_t>>> Updater::download_update(const UpdateRelease& release) const {
  // Passes settings_.max_archive_bytes as the size limit of the response.
  auto response = co_await http_->get(release.download_url, "application/octet-stream", settings_.max_archive_bytes);
  if (!response) co_return std::unexpected(response.error());
  if (!is_success(response->status))
    co_return core::error("`Download request failed with status: " + std::to_string(response->status) + " " +
                          std::string(reason_phrase(response->status)) + "`");
  co_return std::move(response->body);
}

core::Status Updater::verify_update_signature(const UpdateRelease& release,
                                              std::span<const std::uint8_t> archive) const {
  // The key comes from the settings fixed at start-up; only the signature text and the version
  // come from the release.
  return verify_minisign(settings_.public_key, release.signature, archive, release.version);
}

core::Status Updater::install_update_bundle(const UpdateRelease& /*release*/,
                                            std::span<const std::uint8_t> archive) const {
  return updater::install_update_bundle(archive, bundle_path_, install_options_);
}

core::Status UpdaterBuilder::set_endpoints(std::vector<std::string> endpoints) {
  // Every endpoint is checked before any is stored, so one bad address leaves the current list
  // unchanged.
  for (const auto& endpoint : endpoints) {
    const auto parsed = url::Url::parse(endpoint);
    if (!parsed) return core::error(parsed.error());
    if (parsed->scheme() != "https") return core::error("the update endpoint must use the https scheme");
  }
  settings_.endpoints = std::move(endpoints);
  return {};
}

core::Result<Updater> UpdaterBuilder::build() const {
  auto bundle = bundle_path_for_executable(shell::current_executable());
  if (!bundle) return std::unexpected(bundle.error());
  return Updater(settings_, std::move(*bundle), http_, install_options_);
}

core::Status UpdaterPlugin::initialize(const shell::AppHandle& app) {
  UpdaterSettings settings;
  settings.public_key = public_key_;
  settings.current_version = app.package_info().package_version;
  // A missing or non-array "endpoints" leaves the list empty, and non-string entries are skipped.
  if (auto it = app.config().plugins.find("updater"); it != app.config().plugins.end()) {
    if (const auto endpoints = it->second.find("endpoints"); endpoints != it->second.end() && endpoints->is_array())
      for (const auto& e : *endpoints)
        if (e.is_string()) settings.endpoints.push_back(e.get<std::string>());
  }
  HttpOptions options;
  options.user_agent = user_agent(settings.current_version);
  options.ca_file = std::string(shell::build::kTestTrustedCertificate);  // empty in the shipped program
  options.proxy_lookup = shell::system_proxy_lookup();
  auto http = std::make_shared<UpdaterState::LazyClient>(app.runtime().io(), std::move(options));
  app.manage_state(UpdaterState{std::move(settings), std::move(http)});
  // Held as a weak handle, so on_cleanup acts only if it can still be upgraded.
  app_.emplace(app.downgrade());
  return {};
}

void UpdaterPlugin::on_cleanup() {
  // A request still waiting would keep its check, and through it the client, alive for good.
  const auto app = app_ ? app_->upgrade() : std::nullopt;
  if (!app) return;
  if (auto* state = app->try_state<UpdaterState>()) state->http->shut_down();
}

UpdaterBuilder new_updater_builder(const shell::AppHandle& app) {
  const auto* state = app.try_state<UpdaterState>();
  if (state == nullptr) core::fatal("state() called before manage() for updater::UpdaterState");
  InstallOptions install;
  install.run_elevated = default_run_elevated();
  // No home folder: no recovery place there (never "/").
  install.home = shell::home_dir().value_or(std::filesystem::path{});
  // The first builder is what creates the HTTP client.
  return UpdaterBuilder(state->settings, state->http->get(), std::move(install));
}

std::shared_ptr<HttpClient> UpdaterState::LazyClient::get() {
  std::lock_guard lock(mutex_);
  // The lock lets concurrent first callers share one client.
  if (!client_) client_ = std::make_shared<HttpClient>(io_, options_);
  return client_;
}

void UpdaterState::LazyClient::shut_down() {
  std::lock_guard lock(mutex_);
  // Before any get() there is no client and nothing to stop.
  if (client_) client_->shut_down();
}

}  // namespace updater
