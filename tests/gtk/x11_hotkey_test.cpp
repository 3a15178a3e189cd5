// Global hot keys against a real X server (run under xvfb-run): grabs, key events from xdotool,
// and a combination another client already holds.
#include "gtk/services/x11_hotkey.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#undef Status

#include "private_bus.hpp"

namespace {

using namespace gtk_services_test;
using gtk::services::X11HotKeys;

// Super+Shift+B as the program registers it.
constexpr shell::HotKey kSuperShiftB = shell::HotKey::make(shell::modifiers::super | shell::modifiers::shift, 20);

// Another X client, to hold grabs of its own.
class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (display_) XCloseDisplay(display_);
  }
  // The X error code of the grab, 0 when it worked.
  int grab(KeySym keysym, unsigned int modifiers) {
    // Xlib's error handler is per process: swap ours in only around our own request.
    static int last_error;
    last_error = 0;
    XSync(display_, False);
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
      last_error = e->error_code;
      return 0;
    });
    XGrabKey(display_, XKeysymToKeycode(display_, keysym), modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display_, False);
    XSetErrorHandler(previous);
    return last_error;
  }
  // Makes Num Lock's key set `to` instead of the modifier it sets now; gives that one.
  unsigned int move_num_lock(int to) {
    const KeyCode num_lock = XKeysymToKeycode(display_, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display_);
    int from = -1;
    for (int m = 0; m < 8; ++m)
      for (int i = 0; i < map->max_keypermod; ++i)
        if (map->modifiermap[m * map->max_keypermod + i] == num_lock) from = m;
    if (from >= 0) map = XDeleteModifiermapEntry(map, num_lock, from);
    map = XInsertModifiermapEntry(map, num_lock, to);
    XSetModifierMapping(display_, map);
    XFreeModifiermap(map);
    XSync(display_, False);
    return from >= 0 ? from : Mod2MapIndex;
  }
  explicit operator bool() const { return display_ != nullptr; }

 private:
  Display* display_;
};

class X11HotKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run -a)";
    static const bool opened = [] {
      gdk_set_allowed_backends("x11");
      return gdk_init_check(nullptr, nullptr) != FALSE;
    }();
    if (!opened) GTEST_SKIP() << "cannot open the X display";
    auto keys =
        X11HotKeys::create([this](std::uint32_t id, shell::HotKeyState state) { events_.emplace_back(id, state); });
    ASSERT_TRUE(keys.has_value()) << keys.error();
    keys_ = std::move(*keys);
  }

  static void xdotool(const std::string& arguments) {
    const std::string command = "xdotool " + arguments;
    gint status = 0;
    ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr)) << command;
    ASSERT_EQ(status, 0) << command;
  }

  std::unique_ptr<X11HotKeys> keys_;
  std::vector<std::pair<std::uint32_t, shell::HotKeyState>> events_;
};

using Events = std::vector<std::pair<std::uint32_t, shell::HotKeyState>>;

TEST_F(X11HotKeysTest, KeyStrokeGivesPressedThenReleased) {
  ASSERT_EQ(kSuperShiftB.id, 0x22000014u);
  ASSERT_TRUE(keys_->register_key(kSuperShiftB));

  xdotool("key super+shift+b");
  ASSERT_TRUE(pump_until([&] { return events_.size() >= 2; }));
  EXPECT_EQ(events_, (Events{{0x22000014, shell::HotKeyState::pressed}, {0x22000014, shell::HotKeyState::released}}));

  // Modifiers let go before the key still end the press; B alone or with other modifiers is not ours.
  events_.clear();
  xdotool("keydown super keydown shift keydown b keyup super keyup shift keyup b");
  xdotool("key b key shift+b key ctrl+super+shift+b");
  pump_for(200);
  EXPECT_EQ(events_, (Events{{0x22000014, shell::HotKeyState::pressed}, {0x22000014, shell::HotKeyState::released}}));

  // Caps Lock on: still ours.
  events_.clear();
  xdotool("key Caps_Lock key super+shift+b key Caps_Lock");
  ASSERT_TRUE(pump_until([&] { return events_.size() >= 2; }));
  EXPECT_EQ(events_.front(), std::make_pair(0x22000014u, shell::HotKeyState::pressed));

  // Unregistered: the key passes by.
  ASSERT_TRUE(keys_->unregister_key(0x22000014));
  events_.clear();
  xdotool("key super+shift+b");
  pump_for(200);
  EXPECT_TRUE(events_.empty());
}

TEST_F(X11HotKeysTest, CombinationHeldByAnotherClientIsTakenAndLeavesNoPartialGrab) {
  OtherClient holder;
  ASSERT_TRUE(holder);
  // The other client holds only the Num Lock variant: our first grabs succeed before the failure.
  ASSERT_EQ(holder.grab(XK_b, ShiftMask | Mod4Mask | Mod2Mask), 0);

  const auto result = keys_->register_key(kSuperShiftB);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "hot key already taken");

  // Nothing of ours is left: a third client can take the plain combination.
  OtherClient third;
  ASSERT_TRUE(third);
  EXPECT_EQ(third.grab(XK_b, ShiftMask | Mod4Mask), 0);
}

// Num Lock is the modifier the keyboard's map says, read again when the keymap changes: with
// Num Lock moved to Mod3 the hot key holds the Mod3 variant, and lets go of the Mod2 one.
TEST_F(X11HotKeysTest, FollowsNumLockToAnotherModifier) {
  OtherClient other;
  ASSERT_TRUE(other);
  ASSERT_TRUE(keys_->register_key(kSuperShiftB));
  const unsigned int before = other.move_num_lock(Mod3MapIndex);
  pump_for(500);  // the keymap change reaches GDK
  EXPECT_EQ(other.grab(XK_b, ShiftMask | Mod4Mask | Mod3Mask), BadAccess) << "Num Lock on Mod3 is not covered";
  EXPECT_EQ(other.grab(XK_b, ShiftMask | Mod4Mask | Mod2Mask), 0) << "the old Num Lock variant is still held";
  other.move_num_lock(static_cast<int>(before));
  pump_for(500);
}

TEST_F(X11HotKeysTest, RefusesWhatItCannotGrab) {
  struct Case {
    shell::HotKey key;
    const char* error;
  };
  const Case cases[] = {
      {shell::HotKey::make(shell::modifiers::super, 17), "unsupported key"},  // IntlRo
      {shell::HotKey::make(shell::modifiers::super, 200), "unsupported key"},
      {shell::HotKey::make(0x1000, 20), "unsupported modifier"},
  };
  for (const auto& c : cases) {
    const auto result = keys_->register_key(c.key);
    ASSERT_FALSE(result) << c.key.id;
    EXPECT_EQ(result.error(), c.error);
  }
  ASSERT_TRUE(keys_->register_key(kSuperShiftB));
  EXPECT_EQ(keys_->register_key(kSuperShiftB).error(), "hot key already registered");
  // A failed duplicate must not have dropped the first grab.
  xdotool("key super+shift+b");
  EXPECT_TRUE(pump_until([&] { return events_.size() >= 2; }));
}

TEST(HotKeyKeysym, FollowsTheCodeOrder) {
  const std::pair<std::uint8_t, std::optional<unsigned long>> cases[] = {
      {0, XK_grave},      {1, XK_backslash},  {4, XK_comma}, {5, XK_0},  {14, XK_9}, {15, XK_equal},
      {16, std::nullopt}, {18, std::nullopt}, {19, XK_a},    {20, XK_b}, {44, XK_z}, {45, std::nullopt},
  };
  for (const auto& [code, keysym] : cases) EXPECT_EQ(gtk::services::hot_key_keysym(code), keysym) << int(code);
}

}  // namespace
