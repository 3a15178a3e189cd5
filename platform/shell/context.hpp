// The build-time record the program hands to the shell: configuration, package identity,
// embedded assets, window icon, access-control data and page scripts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/access_control.hpp"
#include "shell/assets.hpp"
#include "shell/semver.hpp"

namespace shell {

// Plugin name to its JSON settings.
using PluginSettings = std::map<std::string, nlohmann::json>;

struct PackagingSettings {
  std::string macos_minimum_system_version;
  std::string ios_minimum_system_version;
  std::uint32_t dmg_window_width = 0, dmg_window_height = 0;
  std::int32_t dmg_app_x = 0, dmg_app_y = 0, dmg_applications_x = 0, dmg_applications_y = 0;
  std::string rpm_release;
  std::uint32_t android_min_sdk = 0;
};

struct BuiltinConfig {
  std::string product_name;
  std::string app_version;
  std::string bundle_identifier;
  std::string frontend_dist;  // a directory: local pages are only those the shell serves itself
  std::vector<std::string> bundle_icons;
  PluginSettings plugins;
  bool global_api = false;
  PackagingSettings packaging;
};

struct PackageMeta {
  std::string package_name;
  Version package_version;
  std::string_view authors;
  std::string_view description;
  std::string_view module_name;
};

// RGBA pixels, four bytes each, not premultiplied, rows top to bottom. The pixels are either
// borrowed from the program image or owned.
class IconImage {
 public:
  IconImage(std::span<const std::uint8_t> borrowed, std::uint32_t width, std::uint32_t height)
      : pixels_(borrowed), width_(width), height_(height) {}
  IconImage(std::vector<std::uint8_t> owned, std::uint32_t width, std::uint32_t height)
      : owned_(std::move(owned)), pixels_(owned_), width_(width), height_(height) {}
  IconImage(const IconImage& other) { *this = other; }
  IconImage& operator=(const IconImage& other) {
    if (this == &other) return *this;
    owned_ = other.owned_;
    pixels_ = other.owned_.empty() ? other.pixels_ : std::span<const std::uint8_t>(owned_);
    width_ = other.width_;
    height_ = other.height_;
    return *this;
  }
  IconImage(IconImage&& other) noexcept { *this = std::move(other); }
  IconImage& operator=(IconImage&& other) noexcept {
    const bool owned = !other.owned_.empty();
    owned_ = std::move(other.owned_);
    pixels_ = owned ? std::span<const std::uint8_t>(owned_) : other.pixels_;
    width_ = other.width_;
    height_ = other.height_;
    return *this;
  }

  // A copy whose pixels belong to it.
  IconImage to_owned() const {
    return IconImage(std::vector<std::uint8_t>(pixels_.begin(), pixels_.end()), width_, height_);
  }

  std::span<const std::uint8_t> rgba() const { return pixels_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool is_borrowed() const { return owned_.empty() && !pixels_.empty(); }

 private:
  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> pixels_;
  std::uint32_t width_ = 0, height_ = 0;
};

struct AppContext {
  BuiltinConfig config;
  AssetTable assets;
  std::optional<IconImage> window_icon;
  // The same icon drawn at larger sizes (PNG), for switchers and docks that show it big.
  std::vector<std::span<const std::uint8_t>> window_icon_sizes;
  std::optional<std::vector<std::uint8_t>> app_icon;
  std::optional<IconImage> tray_icon;
  PackageMeta package;
  AccessControl access;
  std::optional<std::vector<std::string_view>> global_api_scripts;
};

}  // namespace shell
