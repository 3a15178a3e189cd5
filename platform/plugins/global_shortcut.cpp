/*
 * Hands the app the plugin's hot-key handler and registers a GlobalShortcutManager as shared
 * state.
 */
#include "plugins/global_shortcut.hpp"

namespace plugins {

core::Status GlobalShortcutPlugin::initialize(const shell::AppHandle& app) {
  app.set_hot_key_handler(handler_);
  app.manage_state(GlobalShortcutManager{});
  return {};
}

}  // namespace plugins
