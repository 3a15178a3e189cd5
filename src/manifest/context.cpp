/*
 * Builds the context the shell receives at start-up from fixed constants, build settings and
 * embedded resources. The context holds the configuration with the updater plugin settings,
 * package metadata, window icons, the global API scripts and access control. `build_context`
 * passes the embedded asset table into `create_app_context`. Access control is filled in only
 * after the initializer, from the manifest catalogue and the grant table. A package version that
 * fails to parse ends the process.
 */
#include "manifest/context.hpp"

#include "build_settings.hpp"
#include "core/fatal.hpp"
#include "embedded_resources.hpp"
#include "manifest/grants.hpp"
#include "manifest/catalogue.hpp"

namespace quelto_lib {

namespace {

namespace res = quelto::resources;

// The view points straight into the given bytes without copying, so it is valid only while those
// bytes live.
std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

shell::BuiltinConfig builtin_config() {
  shell::BuiltinConfig config;
  config.product_name = "Quelto";
  config.app_version = "0.1.4";
  config.bundle_identifier = std::string(quelto::settings::kBundleIdentifier);
  config.frontend_dist = "../dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.png"};
  config.packaging = shell::PackagingSettings{
      .macos_minimum_system_version = "10.13",
      .ios_minimum_system_version = "15.0",
      .dmg_window_width = 660,
      .dmg_window_height = 400,
      .dmg_app_x = 180,
      .dmg_app_y = 170,
      .dmg_applications_x = 480,
      .dmg_applications_y = 170,
      .rpm_release = "1",
      .android_min_sdk = 24,
  };
  // The single updater endpoint is the service domain over https with the same
  // "/desktop/latest.json" path that `feed_address` builds for each check.
  nlohmann::json updater = nlohmann::json::object();
  updater["endpoints"] = nlohmann::json::array(
      {"https://" + std::string(quelto::settings::kServiceDomain) + "/desktop/latest.json"});
  updater["pubkey"] = std::string(quelto::settings::kUpdaterPublicKey);
  config.plugins.emplace("updater", std::move(updater));
  config.global_api = true;
  return config;
}

shell::PackageMeta package_meta() {
  auto version = shell::Version::parse("0.1.4");
  // A failed parse ends the process and passes the parse error to `core::fatal`.
  if (!version) core::fatal("called `Result::unwrap()` on an `Err` value", version.error());
  return shell::PackageMeta{
      .package_name = "Quelto",
      .package_version = std::move(*version),
      .authors = "Varnholt LLC",
      .description = "Quelto for Mac",
      .module_name = "quelto",
  };
}

}  // namespace

shell::AssetTable embedded_assets() {
  return shell::AssetTable({shell::AssetEntry{"/index.html", res::index_html_br}});
}

shell::AppContext create_app_context(shell::AssetTable assets) {
  // `access` starts empty here and is filled after the initializer.
  shell::AppContext context{
      .config = builtin_config(),
      .assets = std::move(assets),
      .window_icon = shell::IconImage(res::window_icon_rgba, 32, 32),
      .window_icon_sizes = {res::window_icon_128_png},
      .app_icon = std::nullopt,
      .tray_icon = std::nullopt,
      .package = package_meta(),
      .access = {},
      .global_api_scripts = std::vector<std::string_view>{
          text_of(res::script_core), text_of(res::script_global_shortcut), text_of(res::script_notification),
          text_of(res::script_opener), text_of(res::script_process), text_of(res::script_updater),
          text_of(res::script_window_state)},
  };
  // The manifests are carried for the shell, while the grant table alone decides which calls are
  // allowed.
  context.access.manifests = build_permission_manifests();
  context.access.allowed = build_grant_table();
  context.access.has_app_manifest = true;
  return context;
}

shell::AppContext build_context() { return create_app_context(embedded_assets()); }

}  // namespace quelto_lib
