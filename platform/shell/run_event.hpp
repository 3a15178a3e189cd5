// Events the event loop hands to the program's run-event callback and to the plugins.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "shell/types.hpp"

namespace shell {

struct Ready {};
struct ExitRequested {
  std::optional<int> code;
};
struct Exit {};

// A close request that the receiver may prevent.
class CloseRequest {
 public:
  explicit CloseRequest(bool& prevented) : prevented_(&prevented) {}
  void prevent_close() const { *prevented_ = true; }

 private:
  bool* prevented_;
};

struct WindowEvent {
  std::string label;
  std::variant<CloseRequest, Position /*moved*/, Size /*resized*/, bool /*focused*/> kind;
};

struct ReopenEvent {
  bool has_visible_windows = false;
};

using RunEvent = std::variant<Ready, ExitRequested, Exit, WindowEvent, ReopenEvent, TrayMenuEvent, TrayIconEvent,
                              NotificationClicked>;

}  // namespace shell
