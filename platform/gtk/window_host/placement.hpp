// Where a window comes on the screen: where a restore or a hide left it, or, the first time,
// fitted into the work area.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <gtk/gtk.h>

#include "shell/types.hpp"

namespace gtk::window_host {

// Until the window stands where it was put, its configure events are the placement's and not the
// user's: a window manager first puts a new window at a place of its own, and reports a maximised
// one's full size before it reports the state. Main thread only.
class Placement {
 public:
  // `window`: the GtkWindow placed. `on_timeout`: the window manager put it elsewhere and the wait
  // for it has ended; the window stands where it stands.
  Placement(GtkWidget* window, std::function<void()> on_timeout);
  Placement(const Placement&) = delete;
  Placement& operator=(const Placement&) = delete;

  // The shell chose the geometry of a window that is not shown. True when the window now waits to
  // stand there (false: it is on the screen, and a move or resize is the user's news as ever).
  bool expect(const shell::WindowGeometry& geometry, bool set_position);
  // True while the window's configure events still belong to its placement; ends the placement once
  // the window stands where it was put.
  bool pending();
  bool placing() const { return wait_.has_value(); }

  // Shows the window once its creator is done (in an idle source), so a restored geometry is there
  // when it first maps: a window manager takes a maximised window's normal size from the size it
  // was mapped with. Fitted into the work area unless the shell chose its geometry by then.
  void show_when_created();
  bool showing_when_created() const { return first_show_ != 0; }
  // Shows the window where it was hidden.
  void show();
  // Before a hide: where it stands now, and no first show any more.
  void hiding();
  void mapped();  // the window manager has mapped it
  void end();     // the window is going away

 private:
  struct Wait {
    std::optional<shell::Position> position;  // the frame's top-left, physical pixels
    bool maximized = false;
    bool fullscreen = false;
    bool mapped = false;
    guint deadline = 0;  // ends the wait under a window manager that puts it elsewhere
  };

  static gboolean on_deadline(gpointer self);
  static gboolean on_created(gpointer self);
  bool shown() const;
  void finish();
  void fit_content();
  void fit_frame();

  GtkWidget* window_;
  std::function<void()> on_timeout_;
  std::optional<Wait> wait_;
  std::optional<std::pair<int, int>> hidden_at_;  // logical frame position when it was hidden
  bool fit_pending_ = false;                      // no geometry chosen yet: fit the work area
  guint first_show_ = 0;                          // shows it once its creator has placed it
};

}  // namespace gtk::window_host
