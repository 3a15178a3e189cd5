// Saves each window's geometry when the app exits and puts it back when the window is created.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "shell/app.hpp"
#include "window_state/saved_state.hpp"

namespace window_state {

struct Settings {
  std::string file_name = ".window-state.json";     // inside the app's configuration folder
  std::uint32_t flags = state_flags::all;           // what is restored and what is saved
  std::set<std::string, std::less<>> not_saved;     // labels never tracked or written
  std::set<std::string, std::less<>> not_restored;  // labels created as they are
};

class WindowStatePlugin final : public shell::Plugin {
 public:
  static constexpr std::string_view kName = "window-state";

  explicit WindowStatePlugin(Settings settings = {});

  core::Status initialize(const shell::AppHandle& app) override;
  void on_window_created(const shell::AppHandle& app, std::string_view label) override;
  void on_event(const shell::AppHandle& app, const shell::RunEvent& event) override;

  // The entry kept for `label`, as the next save would write it.
  std::optional<SavedWindowState> saved_state(std::string_view label) const;

 private:
  void restore(const shell::WindowHandle& window, const SavedWindowState& saved);
  void on_window_event(const shell::AppHandle& app, const shell::WindowEvent& event);
  void refresh(const shell::WindowHandle& window);
  void refresh_open_windows(const shell::AppHandle& app);
  void save() const;

  const Settings settings_;
  std::filesystem::path file_;  // known once initialised

  mutable std::mutex mutex_;  // guards the members below
  SavedStates states_;
  std::set<std::string, std::less<>> restoring_;  // their geometry events are ours, not the user's
};

}  // namespace window_state
