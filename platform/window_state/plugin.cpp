/*
 * Keeps an in-memory map of window geometry by label, loaded from a JSON file in the app's
 * configuration folder at initialize and written back on the Exit event. When a window is created,
 * a stored entry that differs from the default is applied to it; otherwise, if the window is saved
 * at all, its current geometry becomes its first entry. Move and resize events then update that
 * entry, and close and exit requests take a fresh reading. Labels in restoring_ are skipped so the
 * plugin's own set_geometry call is not recorded as a user change. states_ and restoring_ are only
 * touched under mutex_.
 */
#include "window_state/plugin.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>
#include <vector>

#include "shell/paths.hpp"
#include "window_state/replace_file.hpp"

namespace window_state {

namespace {

bool has(std::uint32_t flags, std::uint32_t flag) {
  return (flags & flag) != 0;
}

// Plain reads: a stream reading a folder in the file's place throws instead of failing.
std::optional<std::string> read_regular_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file or any open failure gives nullopt, which load turns into an empty map.
  if (fd < 0) return std::nullopt;
  std::string text;
  struct stat info {};
  // A folder or device at the path fails here, so the loop never runs and nullopt is returned.
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  char chunk[16384];
  while (ok) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    // A read interrupted by a signal is retried; any other error discards the partial text.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      ok = false;
    else
      text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return text;
}

SavedStates load(const std::filesystem::path& file) {
  const auto text = read_regular_file(file);
  if (!text) return {};
  // Unparsable or incomplete content counts as no file: every window starts without a saved state.
  return parse_saved_states(*text).value_or(SavedStates{});
}

// Size and position of a maximised or minimised window are not the ones to come back to.
void take_from_window(SavedWindowState& s, const shell::WindowGeometry& g, std::uint32_t flags) {
  if (has(flags, state_flags::maximized)) s.maximized = g.maximized;
  if (has(flags, state_flags::fullscreen)) s.fullscreen = g.fullscreen;
  if (has(flags, state_flags::decorations)) s.decorated = g.decorated;
  if (has(flags, state_flags::visible)) s.visible = g.visible;
  // The four state flags above are recorded even for a maximised or minimised window; only size
  // and position keep their last normal-state values.
  if (g.maximized || g.minimized) return;
  // A zero width or height leaves the stored size as it was.
  if (has(flags, state_flags::size) && g.inner_size.width > 0 && g.inner_size.height > 0) {
    s.width = g.inner_size.width;
    s.height = g.inner_size.height;
  }
  if (has(flags, state_flags::position)) {
    s.x = g.outer_position.x;
    s.y = g.outer_position.y;
  }
}

}  // namespace

WindowStatePlugin::WindowStatePlugin(Settings settings) : settings_(std::move(settings)) {}

core::Status WindowStatePlugin::initialize(const shell::AppHandle& app) {
  // save does nothing until this runs, since file_ is still empty.
  file_ = shell::app_config_dir(app.config().bundle_identifier) / settings_.file_name;
  // The file is read before the lock is taken, so reading it does not block saved_state callers.
  SavedStates loaded = load(file_);
  std::lock_guard lock(mutex_);
  states_ = std::move(loaded);
  return {};
}

std::optional<SavedWindowState> WindowStatePlugin::saved_state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  if (auto it = states_.find(label); it != states_.end()) return it->second;
  return std::nullopt;
}

void WindowStatePlugin::on_window_created(const shell::AppHandle& app, std::string_view label) {
  const auto window = app.get_window(label);
  if (!window) return;
  const bool saving = !settings_.not_saved.contains(label);
  const bool restoring = !settings_.not_restored.contains(label);

  std::optional<SavedWindowState> saved;
  {
    std::lock_guard lock(mutex_);
    // The default record is what an entry looks like before anything was known about the window.
    if (auto it = states_.find(label); it != states_.end() && it->second != SavedWindowState{}) saved = it->second;
  }
  // A restored window returns here, so its loaded entry is not overwritten by the creation-time
  // geometry.
  if (restoring && saved) {
    restore(*window, *saved);
    return;
  }
  // This seeds an entry for later move and resize events; on_window_event ignores labels that are
  // absent from states_.
  if (saving) {
    SavedWindowState fresh;
    if (auto geometry = window->geometry()) take_from_window(fresh, *geometry, settings_.flags);
    std::lock_guard lock(mutex_);
    states_.insert_or_assign(std::string(label), fresh);
  }
  // A window that may be restored but had no usable entry is still shown and focused.
  if (restoring) {
    window->show();
    window->focus();
  }
}

void WindowStatePlugin::restore(const shell::WindowHandle& window, const SavedWindowState& saved) {
  const auto current = window.geometry();
  if (!current) return;
  const std::uint32_t flags = settings_.flags;
  // Starting from the current geometry leaves every part the flags exclude unchanged.
  shell::WindowGeometry target = *current;
  bool set_position = false;
  if (has(flags, state_flags::decorations)) target.decorated = saved.decorated;
  // A position on a display that is no longer connected would put the window out of reach.
  if (has(flags, state_flags::position) && window.is_on_a_display({saved.x, saved.y}, {saved.width, saved.height})) {
    // For a maximised entry, the normal placement is prev_x and prev_y: saved x,y 0,0 with prev
    // 200,150 places the window at 200,150.
    target.outer_position =
        saved.maximized ? shell::Position{saved.prev_x, saved.prev_y} : shell::Position{saved.x, saved.y};
    set_position = true;
  }
  if (has(flags, state_flags::size) && saved.width > 0 && saved.height > 0)
    target.inner_size = {saved.width, saved.height};
  if (has(flags, state_flags::maximized)) target.maximized = saved.maximized;
  if (has(flags, state_flags::fullscreen)) target.fullscreen = saved.fullscreen;

  {
    std::lock_guard lock(mutex_);
    // While the label is here, on_window_event drops move and resize events; the label is removed
    // after set_geometry whatever its result.
    restoring_.insert(window.label());
  }
  (void)window.set_geometry(target, set_position);
  {
    std::lock_guard lock(mutex_);
    restoring_.erase(window.label());
  }
  // Visibility is only ever applied as showing: a saved hidden window is left as the backend
  // created it.
  if (has(flags, state_flags::visible) && saved.visible) {
    window.show();
    window.focus();
  }
}

void WindowStatePlugin::on_event(const shell::AppHandle& app, const shell::RunEvent& event) {
  if (const auto* window_event = std::get_if<shell::WindowEvent>(&event)) {
    on_window_event(app, *window_event);
  } else if (std::holds_alternative<shell::ExitRequested>(event)) {
    // Windows still answer here; on some backends they no longer do once the loop has ended.
    refresh_open_windows(app);
  } else if (std::holds_alternative<shell::Exit>(event)) {
    // Windows get a second reading for any that still answer, then the file is written once;
    // ExitRequested alone never saves.
    refresh_open_windows(app);
    save();
  }
}

void WindowStatePlugin::on_window_event(const shell::AppHandle& app, const shell::WindowEvent& event) {
  // Labels excluded from saving, or never added by on_window_created, are ignored.
  if (settings_.not_saved.contains(event.label)) return;
  const bool geometry_change = !std::holds_alternative<shell::CloseRequest>(event.kind);
  {
    std::lock_guard lock(mutex_);
    if (!states_.contains(event.label)) return;
    // Close requests still pass during a restore, since they only take a full reading.
    if (geometry_change && restoring_.contains(event.label)) return;
  }
  const auto window = app.get_window(event.label);
  if (!window) return;

  if (std::holds_alternative<shell::CloseRequest>(event.kind)) {
    refresh(*window);
  } else if (const auto* moved = std::get_if<shell::Position>(&event.kind)) {
    if (!has(settings_.flags, state_flags::position)) return;
    const auto geometry = window->geometry();
    if (!geometry || geometry->minimized) return;
    std::lock_guard lock(mutex_);
    auto it = states_.find(event.label);
    if (it == states_.end()) return;
    // Backends report the place a restore put the window in a configure event that may come after
    // the restore has returned; a window reported where it already is has not moved.
    if (it->second.x == moved->x && it->second.y == moved->y) return;
    // The old position is kept before it is overwritten: a move from 100,80 to 0,0 leaves prev
    // 100,80 for restoring a maximised window.
    it->second.prev_x = it->second.x;
    it->second.prev_y = it->second.y;
    it->second.x = moved->x;
    it->second.y = moved->y;
  } else if (const auto* resized = std::get_if<shell::Size>(&event.kind)) {
    // Zero sizes, and sizes while maximised or minimised, are dropped so the stored size stays the
    // normal-window size.
    if (!has(settings_.flags, state_flags::size) || resized->width == 0 || resized->height == 0) return;
    const auto geometry = window->geometry();
    if (!geometry || geometry->minimized || geometry->maximized) return;
    std::lock_guard lock(mutex_);
    auto it = states_.find(event.label);
    if (it == states_.end()) return;
    it->second.width = resized->width;
    it->second.height = resized->height;
  }
}

void WindowStatePlugin::refresh(const shell::WindowHandle& window) {
  const auto geometry = window.geometry();
  if (!geometry) return;
  std::lock_guard lock(mutex_);
  if (auto it = states_.find(window.label()); it != states_.end())
    take_from_window(it->second, *geometry, settings_.flags);
}

void WindowStatePlugin::refresh_open_windows(const shell::AppHandle& app) {
  // Labels are copied under the lock and the windows are queried after it is released, because
  // refresh takes mutex_ itself and std::mutex is not recursive.
  std::vector<std::string> labels;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, state] : states_)
      if (!settings_.not_saved.contains(label)) labels.push_back(label);
  }
  for (const auto& label : labels)
    if (const auto window = app.get_window(label)) refresh(*window);
}

void WindowStatePlugin::save() const {
  if (file_.empty()) return;
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = serialize_saved_states(states_);
  }
  // Losing the window positions is no reason to disturb the exit.
  std::error_code ignored;
  // A failure here is ignored; replace_file then fails and its error is discarded as well.
  std::filesystem::create_directories(file_.parent_path(), ignored);
  (void)replace_file(file_, text);
}

}  // namespace window_state
