// The system-wide hot-key service: a registrar for hot keys and one handler for their events.
#pragma once

#include "shell/app.hpp"

namespace plugins {

// The registrar, registered as shared state when the plugin is set up.
class GlobalShortcutManager {
 public:
  core::Status register_hot_key(const shell::AppHandle& app, const shell::HotKey& key) const {
    return app.register_hot_key(key);
  }
};

class GlobalShortcutPlugin final : public shell::Plugin {
 public:
  static constexpr std::string_view kName = "global-shortcut";
  explicit GlobalShortcutPlugin(shell::HotKeyHandler handler) : handler_(std::move(handler)) {}
  core::Status initialize(const shell::AppHandle& app) override;

 private:
  shell::HotKeyHandler handler_;
};

}  // namespace plugins
