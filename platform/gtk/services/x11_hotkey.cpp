// Global hot keys through XGrabKey; a GDK filter on the root window turns key events into calls.
#include "gtk/services/x11_hotkey.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "core/boundary.hpp"

// Xlib defines Status as a macro; ours is core::Status.
#undef Status

namespace gtk::services {
namespace {

constexpr unsigned int kUsedModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// The modifier Num Lock sets, as the keyboard's modifier map has it (Mod2 on most keyboards, but
// not on all); 0 when no key is Num Lock.
unsigned int num_lock_mask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = num_lock != 0 ? XGetModifierMapping(display) : nullptr;
  if (map == nullptr) return 0;
  unsigned int mask = 0;
  for (int modifier = 0; modifier < 8; ++modifier)
    for (int i = 0; i < map->max_keypermod; ++i)
      if (map->modifiermap[modifier * map->max_keypermod + i] == num_lock) mask = 1u << modifier;
  XFreeModifiermap(map);
  return (mask & kUsedModifiers) != 0 ? 0 : mask;
}

// Modifiers that change nothing for us: Caps Lock and Num Lock. A grab is made for each combination,
// or the key would stop working while a lock is on.
std::array<unsigned int, 4> lock_variants(unsigned int num_lock) {
  return {0, LockMask, num_lock, LockMask | num_lock};
}

std::size_t variant_count(unsigned int num_lock) {
  return num_lock != 0 ? 4 : 2;
}

std::optional<unsigned int> x_modifiers(std::uint32_t mods) {
  constexpr std::array<std::pair<std::uint32_t, unsigned int>, 4> kMap{{
      {shell::modifiers::shift, ShiftMask},
      {shell::modifiers::control, ControlMask},
      {shell::modifiers::alt, Mod1Mask},
      {shell::modifiers::super, Mod4Mask},
  }};
  unsigned int out = 0;
  for (const auto& [bit, mask] : kMap) {
    if ((mods & bit) != 0) out |= mask;
    mods &= ~bit;
  }
  if (mods != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<unsigned long> hot_key_keysym(std::uint8_t code) {
  static constexpr std::array<KeySym, 5> kPunctuation{XK_grave, XK_backslash, XK_bracketleft, XK_bracketright,
                                                      XK_comma};
  if (code < kPunctuation.size()) return kPunctuation[code];
  if (code >= 5 && code <= 14) return XK_0 + (code - 5);
  if (code == 15) return XK_equal;
  // 16-18 (IntlBackslash, IntlRo, IntlYen) name keys by position only; no keysym stands for them.
  if (code >= 19 && code <= 44) return XK_a + (code - 19);
  return std::nullopt;
}

X11HotKeys::X11HotKeys(GdkDisplay* display, GdkWindow* root, Callback on_key)
    : display_(display), root_(root), on_key_(std::move(on_key)) {
  gdk_window_add_filter(root_, core::c_callback<filter>, this);
  // After a layout switch or a new keymap the key may sit on another key code, and Num Lock on
  // another modifier.
  keymap_handler_ = g_signal_connect(gdk_keymap_get_for_display(display_), "keys-changed",
                                     G_CALLBACK(core::c_callback<keys_changed>), this);
}

core::Result<std::unique_ptr<X11HotKeys>> X11HotKeys::create(Callback on_key) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return core::error("global hot keys need a display");
  if (!GDK_IS_X11_DISPLAY(display)) return core::error("global hot keys need an X11 display");
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  return std::unique_ptr<X11HotKeys>(new X11HotKeys(display, root, std::move(on_key)));
}

X11HotKeys::~X11HotKeys() {
  g_signal_handler_disconnect(gdk_keymap_get_for_display(display_), keymap_handler_);
  gdk_window_remove_filter(root_, core::c_callback<filter>, this);
  gdk_x11_display_error_trap_push(display_);
  for (const auto& grab : grabs_) ungrab(grab);
  gdk_x11_display_error_trap_pop_ignored(display_);
  gdk_display_flush(display_);
}

void X11HotKeys::ungrab(const Grab& grab) const {
  if (grab.keycode == 0) return;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display_);
  const auto locks = lock_variants(grab.num_lock);
  for (std::size_t i = 0; i < variant_count(grab.num_lock); ++i)
    XUngrabKey(xdisplay, static_cast<int>(grab.keycode), grab.modifiers | locks[i], GDK_WINDOW_XID(root_));
}

int X11HotKeys::grab(Grab& grab) const {
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display_);
  grab.keycode = XKeysymToKeycode(xdisplay, grab.keysym);
  grab.num_lock = num_lock_mask(xdisplay);
  grab.down = false;
  if (grab.keycode == 0) return 0;
  const Window root = GDK_WINDOW_XID(root_);
  const auto locks = lock_variants(grab.num_lock);
  std::size_t grabbed = 0;
  int failure = 0;
  for (; grabbed < variant_count(grab.num_lock); ++grabbed) {
    gdk_x11_display_error_trap_push(display_);
    XGrabKey(xdisplay, static_cast<int>(grab.keycode), grab.modifiers | locks[grabbed], root, False, GrabModeAsync,
             GrabModeAsync);
    failure = gdk_x11_display_error_trap_pop(display_);  // syncs, so the answer is this grab's
    if (failure != 0) break;
  }
  if (failure == 0) return 0;
  gdk_x11_display_error_trap_push(display_);
  for (std::size_t i = 0; i < grabbed; ++i)
    XUngrabKey(xdisplay, static_cast<int>(grab.keycode), grab.modifiers | locks[i], root);
  // Synced, so the combination is free for others as soon as we answer.
  gdk_display_sync(display_);
  gdk_x11_display_error_trap_pop_ignored(display_);
  grab.keycode = 0;
  return failure;
}

void X11HotKeys::keys_changed(GdkKeymap*, gpointer data) {
  auto* self = static_cast<X11HotKeys*>(data);
  gdk_x11_display_error_trap_push(self->display_);
  for (const auto& grab : self->grabs_) self->ungrab(grab);
  gdk_display_sync(self->display_);
  gdk_x11_display_error_trap_pop_ignored(self->display_);
  // A key the new layout lacks, or that another client took meanwhile, stays inactive until the next change.
  for (auto& grab : self->grabs_) (void)self->grab(grab);
}

core::Status X11HotKeys::register_key(const shell::HotKey& key) {
  const auto modifiers = x_modifiers(key.modifiers);
  if (!modifiers) return core::error("unsupported modifier");
  const auto keysym = hot_key_keysym(key.key);
  if (!keysym) return core::error("unsupported key");
  Grab candidate{key.id, *keysym, *modifiers};
  if (XKeysymToKeycode(GDK_DISPLAY_XDISPLAY(display_), *keysym) == 0)
    return core::error("the key is not on this keyboard layout");
  // Grabbing again what we hold would succeed silently, and undoing a failure would then drop ours.
  if (std::any_of(grabs_.begin(), grabs_.end(), [&](const Grab& g) {
        return g.id == key.id || (g.keysym == candidate.keysym && g.modifiers == candidate.modifiers);
      }))
    return core::error("hot key already registered");

  const int failure = grab(candidate);
  if (failure == 0) {
    grabs_.push_back(candidate);
    return {};
  }
  if (failure == BadAccess) return core::error("hot key already taken");
  return core::error("cannot grab the hot key (X error " + std::to_string(failure) + ")");
}

core::Status X11HotKeys::unregister_key(std::uint32_t id) {
  auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.id == id; });
  if (it == grabs_.end()) return core::error("no such hot key");
  gdk_x11_display_error_trap_push(display_);
  ungrab(*it);
  gdk_display_sync(display_);
  gdk_x11_display_error_trap_pop_ignored(display_);
  grabs_.erase(it);
  return {};
}

GdkFilterReturn X11HotKeys::filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* keys = static_cast<X11HotKeys*>(self);
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& key = event->xkey;
  const bool press = event->type == KeyPress;
  for (auto& grab : keys->grabs_) {
    if (grab.keycode == 0 || grab.keycode != key.keycode) continue;
    if (press) {
      if ((key.state & kUsedModifiers) != grab.modifiers) continue;
      // GDK turns on detectable auto-repeat: a held key repeats presses without releases.
      if (grab.down) return GDK_FILTER_REMOVE;
      grab.down = true;
    } else {
      // Matched by key alone: the modifiers may already be up when the key is let go.
      if (!grab.down) continue;
      grab.down = false;
    }
    const std::uint32_t id = grab.id;
    // Last thing done: the handler may destroy this object.
    const Callback callback = keys->on_key_;
    if (callback) callback(id, press ? shell::HotKeyState::pressed : shell::HotKeyState::released);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace gtk::services
