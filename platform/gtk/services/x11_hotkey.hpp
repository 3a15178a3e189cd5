// System-wide hot keys on X11: passive key grabs on the root window of GDK's default display.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gdk/gdk.h>

#include "core/result.hpp"
#include "shell/types.hpp"

namespace gtk::services {

// The keysym for a hot-key key code (the UI Events "code" names in the hot-key service's order), or
// none for codes we can't grab.
std::optional<unsigned long> hot_key_keysym(std::uint8_t code);

class X11HotKeys {
 public:
  using Callback = std::function<void(std::uint32_t id, shell::HotKeyState state)>;

  // Fails when GDK's default display is missing or not an X11 display. Main thread only.
  static core::Result<std::unique_ptr<X11HotKeys>> create(Callback on_key);
  ~X11HotKeys();
  X11HotKeys(const X11HotKeys&) = delete;
  X11HotKeys& operator=(const X11HotKeys&) = delete;

  // Grabs the combination; "hot key already taken" when another client holds it.
  core::Status register_key(const shell::HotKey& key);
  core::Status unregister_key(std::uint32_t id);

 private:
  struct Grab {
    std::uint32_t id;
    unsigned long keysym;
    unsigned int modifiers;     // X modifier mask
    unsigned int keycode = 0;   // where the keysym is on the current keymap; 0: not grabbed
    unsigned int num_lock = 0;  // Num Lock's modifier when it was grabbed
    bool down = false;
  };

  X11HotKeys(GdkDisplay* display, GdkWindow* root, Callback on_key);
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  static void keys_changed(GdkKeymap* keymap, gpointer self);
  // Grabs the keysym where the keymap has it now, with each lock combination: 0, or the X error
  // (nothing is held then).
  int grab(Grab& grab) const;
  void ungrab(const Grab& grab) const;

  GdkDisplay* display_;
  GdkWindow* root_;
  Callback on_key_;
  std::vector<Grab> grabs_;
  gulong keymap_handler_ = 0;
};

}  // namespace gtk::services
