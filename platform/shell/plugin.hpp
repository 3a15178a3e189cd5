// A component of the shell, added to the builder by name and initialised when the app is built.
#pragma once

#include <optional>
#include <string>

#include "core/result.hpp"
#include "shell/invoke.hpp"
#include "shell/run_event.hpp"

namespace shell {

class AppHandle;

class Plugin {
 public:
  virtual ~Plugin() = default;
  // Called while the app is built, in the order the plugins were added; an error stops building.
  virtual core::Status initialize(const AppHandle& /*app*/) { return {}; }
  // Called on the main thread right after a window has been created.
  virtual void on_window_created(const AppHandle& /*app*/, std::string_view /*label*/) {}
  // Called on the main thread for every run event, before the program's callback sees it.
  virtual void on_event(const AppHandle& /*app*/, const RunEvent& /*event*/) {}
  // A page call `plugin:<name>|<command>` that passed the grant table. Returns whether handled.
  virtual bool on_invoke(const AppHandle& /*app*/, std::string_view /*command*/, Invoke& /*invoke*/) { return false; }
  // Part of the shell's clean-up at exit and before a restart.
  virtual void on_cleanup() {}
};

}  // namespace shell
