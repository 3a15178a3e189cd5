// The self-updater: asks the feed, downloads the archive, verifies its signature and installs it
// in place of the running bundle. Registered as a plugin; checks build an `Updater` each time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/result.hpp"
#include "shell/app.hpp"
#include "updater/feed.hpp"
#include "updater/http_client.hpp"
#include "updater/install.hpp"
#include "updater/platform_keys.hpp"

namespace updater {

// A feed is a small document; an archive is capped by a build setting (QUELTO_UPDATE_MAX_ARCHIVE_BYTES).
inline constexpr std::size_t kMaxFeedBytes = std::size_t{1} << 20;
std::size_t built_in_max_archive_bytes();

// What every updater is built from: settings fixed at start-up.
struct UpdaterSettings {
  std::string public_key;              // base64 of a minisign public-key file
  std::vector<std::string> endpoints;  // the built-in feed addresses
  shell::Version current_version;
  // Never the macOS release on Linux: the platform keys follow the system the program was built for.
  std::string target = platform_name(shell::kThisOs).target;
  std::string arch = platform_name(shell::kThisOs).arch;
  std::string bundle_type = "app";
  std::size_t max_archive_bytes = built_in_max_archive_bytes();
};

class Updater {
 public:
  Updater(UpdaterSettings settings, std::filesystem::path bundle_path, std::shared_ptr<HttpClient> http,
          InstallOptions install_options);

  // Nothing when no feed offers a newer release.
  asio::awaitable<core::Result<std::optional<UpdateRelease>>> check_update() const;
  // The whole archive in one buffer.
  asio::awaitable<core::Result<std::vector<std::uint8_t>>> download_update(const UpdateRelease& release) const;
  core::Status verify_update_signature(const UpdateRelease& release, std::span<const std::uint8_t> archive) const;
  core::Status install_update_bundle(const UpdateRelease& release, std::span<const std::uint8_t> archive) const;

  const std::filesystem::path& bundle_path() const { return bundle_path_; }

 private:
  UpdaterSettings settings_;
  std::filesystem::path bundle_path_;
  std::shared_ptr<HttpClient> http_;
  InstallOptions install_options_;
};

class UpdaterBuilder {
 public:
  UpdaterBuilder(UpdaterSettings settings, std::shared_ptr<HttpClient> http, InstallOptions install_options)
      : settings_(std::move(settings)), http_(std::move(http)), install_options_(std::move(install_options)) {}
  // Replaces the feed addresses; every one must be an https URL.
  core::Status set_endpoints(std::vector<std::string> endpoints);
  // Fixes the bundle path from the running executable.
  core::Result<Updater> build() const;

 private:
  UpdaterSettings settings_;
  std::shared_ptr<HttpClient> http_;
  InstallOptions install_options_;
};

class UpdaterPlugin final : public shell::Plugin {
 public:
  static constexpr std::string_view kName = "updater";
  explicit UpdaterPlugin(std::string public_key) : public_key_(std::move(public_key)) {}
  core::Status initialize(const shell::AppHandle& app) override;
  void on_cleanup() override;

 private:
  std::string public_key_;
  std::optional<shell::WeakAppHandle> app_;
};

// The updater's shared state, registered when the plugin is set up.
struct UpdaterState {
  // The HTTP client, made by the first check rather than at start-up.
  class LazyClient {
   public:
    LazyClient(asio::io_context& io, HttpOptions options) : io_(io), options_(std::move(options)) {}
    std::shared_ptr<HttpClient> get();
    void shut_down();  // ends the requests of a client already made

   private:
    asio::io_context& io_;
    HttpOptions options_;
    std::mutex mutex_;
    std::shared_ptr<HttpClient> client_;
  };

  UpdaterSettings settings;
  std::shared_ptr<LazyClient> http;
};

// A builder holding the updater's settings; stops the program when the updater is not installed.
UpdaterBuilder new_updater_builder(const shell::AppHandle& app);

}  // namespace updater
