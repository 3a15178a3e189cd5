// The tray icon as a tray host sees it: a fake StatusNotifierWatcher on a private bus reads and drives it.
#include "gtk/tray/sni_tray.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "private_bus.hpp"

// Memory running out, on demand: while armed, every operator new on this thread throws, as it
// would for real. Only the tests below arm it.
namespace {
// thread_local, so arming the flag makes only the allocations on the arming thread fail;
// allocations on any other thread go through as usual.
thread_local bool fail_allocations = false;
}  // namespace

// Replaces the global operator new for the whole test binary. A zero-byte request asks malloc for
// one byte, so the call still gets a usable pointer instead of null, and a real malloc failure
// throws just as an armed flag does.
void* operator new(std::size_t size) {
  if (fail_allocations) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Not inlined: GCC would see free() on what it takes for the built-in operator new, and warn.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
// The sized form must also go to free, since every block here came from malloc.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Arms the failure for exactly one scope and disarms it even when an assertion returns early. It
// is not copyable because a copy's destructor would disarm the flag before the original's scope
// ends.
struct FailingAllocations {
  FailingAllocations() { fail_allocations = true; }
  ~FailingAllocations() { fail_allocations = false; }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

using namespace gtk_services_test;
using gtk::tray::SniTray;

// Interface names on the item and on its menu, used for property reads and method calls below.
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

// Stands in for the panel: owns the watcher name and records who registers.
class FakeWatcher {
 public:
  // Both statics are built once and shared by every watcher. The vtable must outlive each
  // registration, and being static, it does.
  explicit FakeWatcher(GDBusConnection* bus) : bus_(bus) {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'><method name='RegisterStatusNotifierItem'>"
        "<arg name='service' type='s' direction='in'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
          // "&s" borrows the string from parameters, so it is copied into services before the call
          // returns.
          const char* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          static_cast<FakeWatcher*>(self)->services.emplace_back(service);
          // An empty reply lets the tray's registration call complete.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // The object is registered with this as its user data, so the watcher must stay where it is
    // while registered; the tests keep it on the stack.
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) { static_cast<FakeWatcher*>(self)->owned_ = true; }, nullptr,
        this, nullptr);
    // Waits until the name is really owned, so a test that goes on at once already sees a host on
    // the bus.
    EXPECT_TRUE(pump_until([&] { return owned_; }));
  }
  // Drops the name, then the object, then pumps for 50 ms so the tray can see the watcher vanish
  // before the test's next step.
  ~FakeWatcher() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, object_);
    pump_for(50);
  }

  std::vector<std::string> services;

 private:
  GDBusConnection* bus_;
  guint object_ = 0, owner_ = 0;
  bool owned_ = false;
};

// parameters holds a reference taken when the signal arrived; TearDown releases it.
struct Signal {
  std::string name;
  GVariant* parameters;
};

class SniTrayTest : public ::testing::Test {
 protected:
  void SetUp() override { bus_ = session_bus(); }
  // Releases the recorded signals and the subscription before the bus they came from.
  void TearDown() override {
    for (auto& s : signals_) g_variant_unref(s.parameters);
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }

  // The menu order fixes the ids that GetLayout reports, 1 to 8 in this order. The title "2" is
  // what XAyatanaLabel shows. "restart" is the only entry built disabled.
  static shell::TraySpec fixture_spec() {
    using Kind = shell::MenuItemSpec::Kind;
    shell::TraySpec spec;
    spec.id = "main";
    // 2x1 pixels, RGBA, each byte distinct so the byte order shows.
    spec.icon = shell::IconImage(std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, 2, 1);
    spec.tooltip = "Quelto";
    spec.title = "2";
    spec.menu = {
        {Kind::item, "open", "Open Quelto", std::nullopt, true},
        {Kind::item, "ask", "Ask Quelto\u2026", "Cmd+Shift+B", true},
        {Kind::separator, "", "", std::nullopt, true},
        {Kind::item, "approvals", "Waiting on you", std::nullopt, true},
        {Kind::item, "health", "Health", std::nullopt, true},
        {Kind::separator, "", "", std::nullopt, true},
        {Kind::item, "restart", "Quelto 0.1.4", std::nullopt, false},
        {Kind::item, "quit", "Quit Quelto", "Cmd+Q", true},
    };
    return spec;
  }

  // Whether someone owns the name; nothing when the bus did not say.
  std::optional<bool> has_owner(const std::string& name) {
    // call gives null when the bus did not answer, which becomes nullopt. Callers compare against
    // true or false, so nullopt counts as "not yet".
    GVariant* reply = call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", name.c_str()));
    if (reply == nullptr) return std::nullopt;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
  }

  // A tray whose item is on the bus (it gets there on its own, a moment after it is made).
  std::unique_ptr<SniTray> make_tray() {
    // Both callbacks only append to the fixture's vectors, which the tests inspect afterwards.
    auto tray = SniTray::create(
        fixture_spec(), "Quelto", [this](std::string id) { menu_clicks_.push_back(std::move(id)); },
        [this](shell::TrayIconEvent e) { icon_events_.push_back(std::move(e)); });
    EXPECT_TRUE(tray.has_value()) << tray.error();
    if (!tray) return nullptr;
    // The tray takes its name asynchronously, so this waits until the bus reports an owner.
    EXPECT_TRUE(pump_until([&] { return has_owner((*tray)->bus_name()) == true; }));
    return std::move(*tray);
  }

  void watch_signals(const SniTray& tray) {
    // Subscribes to every signal on the bus and keeps only those sent by the tray's unique
    // connection name. Until tray_owner_ is set just below, the filter matches nothing.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char* sender, const char*, const char*, const char* name, GVariant* parameters,
           gpointer self) {
          auto* test = static_cast<SniTrayTest*>(self);
          if (g_strcmp0(sender, test->tray_owner_.c_str()) == 0)
            test->signals_.push_back({name, g_variant_ref(parameters)});
        },
        this, nullptr);
    // Signals carry the sender's unique name, not the well-known one, so that name is looked up
    // here.
    GVariant* owner = call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", g_variant_new("(s)", tray.bus_name().c_str()));
    ASSERT_NE(owner, nullptr);
    const char* unique = nullptr;
    g_variant_get(owner, "(&s)", &unique);
    tray_owner_ = unique;
    g_variant_unref(owner);
  }

  // Returns the first signal with this name, in arrival order.
  const Signal* find_signal(const std::string& name) const {
    for (const auto& s : signals_)
      if (s.name == name) return &s;
    return nullptr;
  }

  GVariant* item_property(const SniTray& tray, const char* name) {
    return get_property(bus_, tray.bus_name().c_str(), "/StatusNotifierItem", kItem, name);
  }
  // "<missing>" makes a failed read show up as a mismatched value instead of a null dereference.
  std::string item_string(const SniTray& tray, const char* name) {
    GVariant* v = item_property(tray, name);
    if (v == nullptr) return "<missing>";
    std::string s = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return s;
  }
  // The menu lives at /MenuBar, the path the item's Menu property reports.
  GVariant* menu_call(const SniTray& tray, const char* method, GVariant* parameters, GError** error = nullptr) {
    return call(bus_, tray.bus_name().c_str(), "/MenuBar", kMenu, method, parameters, error);
  }

  GDBusConnection* bus_ = nullptr;
  std::vector<std::string> menu_clicks_;
  std::vector<shell::TrayIconEvent> icon_events_;
  std::vector<Signal> signals_;
  guint subscription_ = 0;
  std::string tray_owner_;
};

// What one menu entry looks like in GetLayout.
struct Entry {
  gint32 id;
  std::string type, label;
  bool enabled;
  std::vector<std::string> shortcut;
};

// The reply is (revision, root), where root is (id, properties, children) and each child is a
// variant boxing the same triple. A missing "type" leaves the string empty, as it does for plain
// items. A missing "enabled" counts as true, and a shortcut must hold exactly one key combination.
std::vector<Entry> layout_entries(GVariant* reply, guint32* revision) {
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<Entry> out;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    Entry e{};
    GVariant* props = nullptr;
    // The grandchildren are skipped because the tray's menu is one level deep here.
    g_variant_get(child, "(i@a{sv}av)", &e.id, &props, nullptr);
    const char* s = nullptr;
    if (g_variant_lookup(props, "type", "&s", &s)) e.type = s;
    if (g_variant_lookup(props, "label", "&s", &s)) e.label = s;
    gboolean enabled = TRUE;
    g_variant_lookup(props, "enabled", "b", &enabled);
    e.enabled = enabled;
    if (GVariant* shortcut = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"))) {
      EXPECT_EQ(g_variant_n_children(shortcut), 1u);
      GVariant* combo = g_variant_get_child_value(shortcut, 0);
      const gchar** keys = g_variant_get_strv(combo, nullptr);
      for (const gchar** k = keys; *k; ++k) e.shortcut.emplace_back(*k);
      g_free(keys);
      g_variant_unref(combo);
      g_variant_unref(shortcut);
    }
    out.push_back(std::move(e));
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return out;
}

TEST_F(SniTrayTest, RegistersWhenTheHostAppearsAndPublishesItsProperties) {
  auto tray = make_tray();
  ASSERT_TRUE(tray);
  // The tray exists before any watcher, so it must still be unregistered after 100 ms of pumping.
  pump_for(100);  // no host yet: the tray waits
  EXPECT_FALSE(tray->registered());

  FakeWatcher watcher(bus_);
  ASSERT_TRUE(pump_until([&] { return tray->registered(); }));
  ASSERT_EQ(watcher.services, std::vector<std::string>{tray->bus_name()});
  // rfind with position 0 checks only for the prefix.
  EXPECT_EQ(tray->bus_name().rfind("org.kde.StatusNotifierItem-", 0), 0u);

  EXPECT_EQ(item_string(*tray, "Id"), "main");
  EXPECT_EQ(item_string(*tray, "Title"), "Quelto");  // the app's name, whatever the text beside the icon
  EXPECT_EQ(item_string(*tray, "Category"), "ApplicationStatus");
  EXPECT_EQ(item_string(*tray, "Status"), "Active");
  EXPECT_EQ(item_string(*tray, "XAyatanaLabel"), "2");

  GVariant* is_menu = item_property(*tray, "ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);

  GVariant* menu = item_property(*tray, "Menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_STREQ(g_variant_get_string(menu, nullptr), "/MenuBar");
  g_variant_unref(menu);

  GVariant* tooltip = item_property(*tray, "ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const char* tip_title = nullptr;
  g_variant_get(tooltip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &tip_title, nullptr);
  EXPECT_STREQ(tip_title, "Quelto");
  g_variant_unref(tooltip);

  GVariant* pixmaps = item_property(*tray, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  gsize n = 0;
  // RGBA in, ARGB out: the pixel 11 22 33 44 must arrive as 44 11 22 33, moving the alpha byte to
  // the front.
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + n),
            (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0x88, 0x55, 0x66, 0x77}));  // ARGB
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);
}

TEST_F(SniTrayTest, LayoutCarriesLabelsStatesAndShortcuts) {
  FakeWatcher watcher(bus_);
  auto tray = make_tray();
  ASSERT_TRUE(tray);

  guint32 revision = 0;
  // Parent 0 is the root, depth -1 asks for every level, and an empty list asks for every
  // property.
  GVariant* reply = menu_call(*tray, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(reply, nullptr);
  const auto entries = layout_entries(reply, &revision);
  g_variant_unref(reply);

  // The shortcut "Cmd+Shift+B" must arrive as Super, Shift, b, and the ellipsis must arrive as its
  // UTF-8 bytes.
  const std::vector<Entry> expected{
      {1, "", "Open Quelto", true, {}},   {2, "", "Ask Quelto\xE2\x80\xA6", true, {"Super", "Shift", "b"}},
      {3, "separator", "", true, {}},     {4, "", "Waiting on you", true, {}},
      {5, "", "Health", true, {}},        {6, "separator", "", true, {}},
      {7, "", "Quelto 0.1.4", false, {}}, {8, "", "Quit Quelto", true, {"Super", "q"}},
  };
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].id, expected[i].id);
    EXPECT_EQ(entries[i].type, expected[i].type);
    EXPECT_EQ(entries[i].label, expected[i].label);
    EXPECT_EQ(entries[i].enabled, expected[i].enabled);
    EXPECT_EQ(entries[i].shortcut, expected[i].shortcut);
  }

  // Changes reach the host as signals and in what it reads next.
  watch_signals(*tray);
  ASSERT_TRUE(tray->set_item_enabled("restart", true));
  ASSERT_TRUE(tray->set_item_text("health", "Health_check"));
  // Unknown ids are refused with false and are expected to emit nothing.
  EXPECT_FALSE(tray->set_item_enabled("nope", false));
  EXPECT_FALSE(tray->set_item_text("nope", "x"));
  ASSERT_TRUE(pump_until([&] { return signals_.size() >= 4; }));
  const Signal* updated = find_signal("ItemsPropertiesUpdated");
  ASSERT_NE(updated, nullptr);
  gint32 changed_id = 0;
  gboolean enabled = FALSE;
  GVariantIter* changes = nullptr;
  // The first change reported must be item 7 ("restart"), the first one made above. The
  // removed-property list is skipped.
  g_variant_get(updated->parameters, "(a(ia{sv})a(ias))", &changes, nullptr);
  GVariant* props = nullptr;
  ASSERT_TRUE(g_variant_iter_next(changes, "(i@a{sv})", &changed_id, &props));
  EXPECT_EQ(changed_id, 7);
  EXPECT_TRUE(g_variant_lookup(props, "enabled", "b", &enabled));
  EXPECT_TRUE(enabled);
  g_variant_unref(props);
  g_variant_iter_free(changes);
  ASSERT_NE(find_signal("LayoutUpdated"), nullptr);

  reply = menu_call(*tray, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(reply, nullptr);
  guint32 new_revision = 0;
  const auto after = layout_entries(reply, &new_revision);
  g_variant_unref(reply);
  EXPECT_GT(new_revision, revision);
  EXPECT_TRUE(after[6].enabled);
  // The underscore is doubled so it shows literally: "Health_check" becomes "Health__check".
  EXPECT_EQ(after[4].label, "Health__check");  // "_" would be a mnemonic marker

  // One property of one item; unknown ids are refused.
  reply = menu_call(*tray, "GetProperty", g_variant_new("(is)", 2, "label"));
  ASSERT_NE(reply, nullptr);
  GVariant* label = nullptr;
  g_variant_get(reply, "(v)", &label);
  EXPECT_STREQ(g_variant_get_string(label, nullptr), "Ask Quelto\xE2\x80\xA6");
  g_variant_unref(label);
  g_variant_unref(reply);
  GError* error = nullptr;
  // No item has id 99, so the call must fail with an error set.
  EXPECT_EQ(menu_call(*tray, "GetLayout", g_variant_new("(ii@as)", 99, -1, g_variant_new_strv(nullptr, 0)), &error),
            nullptr);
  ASSERT_NE(error, nullptr);
  g_error_free(error);
}

TEST_F(SniTrayTest, ClicksReachTheCallbacks) {
  FakeWatcher watcher(bus_);
  auto tray = make_tray();
  ASSERT_TRUE(tray);
  ASSERT_TRUE(pump_until([&] { return tray->registered(); }));

  const auto event = [&](gint32 id) {
    // Event takes an id, an event name, a variant of data and a timestamp.
    GVariant* reply = menu_call(*tray, "Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  };
  event(2);  // ask
  event(7);  // restart: disabled, so nothing
  event(3);  // a separator: nothing
  // Item 8 ("quit") is dispatched. Id 42 is unknown and must come back in the returned list of
  // failed ids.
  GVariant* reply = menu_call(*tray, "EventGroup",
                              g_variant_new_parsed("([(8, 'clicked', <0>, uint32 0), (42, 'clicked', <0>, 0)],)"));
  ASSERT_NE(reply, nullptr);
  GVariant* errors = g_variant_get_child_value(reply, 0);
  gsize n = 0;
  const auto* ids = static_cast<const gint32*>(g_variant_get_fixed_array(errors, &n, sizeof(gint32)));
  EXPECT_EQ(std::vector<gint32>(ids, ids + n), std::vector<gint32>{42});
  g_variant_unref(errors);
  g_variant_unref(reply);
  // Of every event sent, only the enabled, non-separator items reached the callback.
  EXPECT_EQ(menu_clicks_, (std::vector<std::string>{"ask", "quit"}));

  const char* item = tray->bus_name().c_str();
  // These methods must map, in order, to the left, right and middle button, each at (10, 20).
  // Scroll adds no event, so the count stays at three.
  for (const char* method : {"Activate", "ContextMenu", "SecondaryActivate"}) {
    reply = call(bus_, item, "/StatusNotifierItem", kItem, method, g_variant_new("(ii)", 10, 20));
    ASSERT_NE(reply, nullptr) << method;
    g_variant_unref(reply);
  }
  reply = call(bus_, item, "/StatusNotifierItem", kItem, "Scroll", g_variant_new("(is)", 1, "vertical"));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);

  ASSERT_EQ(icon_events_.size(), 3u);
  const shell::MouseButton buttons[] = {shell::MouseButton::left, shell::MouseButton::right,
                                        shell::MouseButton::middle};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(icon_events_[i].tray_id, "main");
    EXPECT_EQ(icon_events_[i].pointer, (shell::Position{10, 20}));
    const auto* click = std::get_if<shell::TrayClick>(&icon_events_[i].kind);
    ASSERT_NE(click, nullptr);
    EXPECT_EQ(click->button, buttons[i]);
    EXPECT_EQ(click->state, shell::MouseButtonState::up);
  }
}

TEST_F(SniTrayTest, TitleAndTooltipChangesAreAnnounced) {
  FakeWatcher watcher(bus_);
  auto tray = make_tray();
  ASSERT_TRUE(tray);
  ASSERT_TRUE(pump_until([&] { return tray->registered(); }));
  watch_signals(*tray);

  // The text beside the icon is the label; the item's name, which hosts list it by, stays.
  ASSERT_TRUE(tray->set_title("5"));
  ASSERT_TRUE(pump_until([&] { return find_signal("XAyatanaNewLabel") != nullptr; }));
  const char* label = nullptr;
  g_variant_get(find_signal("XAyatanaNewLabel")->parameters, "(&s&s)", &label, nullptr);
  EXPECT_STREQ(label, "5");
  EXPECT_EQ(item_string(*tray, "XAyatanaLabel"), "5");
  EXPECT_EQ(item_string(*tray, "Title"), "Quelto");

  // nullopt clears the label to an empty string but leaves Title alone.
  ASSERT_TRUE(tray->set_title(std::nullopt));
  EXPECT_EQ(item_string(*tray, "XAyatanaLabel"), "");
  EXPECT_EQ(item_string(*tray, "Title"), "Quelto");

  ASSERT_TRUE(tray->set_tooltip("Quelto \xE2\x80\x94 2 waiting"));
  ASSERT_TRUE(pump_until([&] { return find_signal("NewToolTip") != nullptr; }));
  GVariant* tooltip = item_property(*tray, "ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const char* tip_title = nullptr;
  g_variant_get(tooltip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &tip_title, nullptr);
  EXPECT_STREQ(tip_title, "Quelto \xE2\x80\x94 2 waiting");
  g_variant_unref(tooltip);
  EXPECT_EQ(item_string(*tray, "Title"), "Quelto");
  // The title stays the app's name, so NewTitle must never have been emitted.
  EXPECT_EQ(find_signal("NewTitle"), nullptr) << "the name never changes";
}

// A handler that throws before it has answered (here: memory runs out while it builds the reply)
// still answers: the host gets an error at once instead of waiting out its time-out, and the tray
// serves the next call as before.
TEST_F(SniTrayTest, AMethodThatThrowsAnswersWithAnError) {
  FakeWatcher watcher(bus_);
  auto tray = make_tray();
  ASSERT_TRUE(tray);
  ASSERT_TRUE(pump_until([&] { return tray->registered(); }));

  GError* error = nullptr;
  GVariant* reply = nullptr;
  const gint64 start = g_get_monotonic_time();
  {
    // Only the call made inside this block runs with allocations failing. The block closes before
    // any assertion, so later code allocates normally.
    FailingAllocations out_of_memory;
    reply = menu_call(*tray, "GetLayout", g_variant_new_parsed("(0, -1, ['label'])"), &error);
  }
  const gint64 elapsed_ms = (g_get_monotonic_time() - start) / 1000;
  EXPECT_EQ(reply, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED)) << error->message;
  g_error_free(error);
  // An answer within one second shows the error came back at once, not after the caller's
  // time-out.
  EXPECT_LT(elapsed_ms, 1000) << "the caller waited for an answer";

  // The same call with memory back must succeed, so the earlier throw left the tray working.
  reply = menu_call(*tray, "GetLayout", g_variant_new_parsed("(0, -1, ['label'])"));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
}

TEST_F(SniTrayTest, RegistersAgainWhenTheHostRestartsAndLeavesTheBusWhenDestroyed) {
  auto tray = make_tray();
  ASSERT_TRUE(tray);
  const std::string name = tray->bus_name();
  {
    FakeWatcher first(bus_);
    ASSERT_TRUE(pump_until([&] { return tray->registered(); }));
  }
  // Destroying the first watcher must make the tray notice the host is gone, and the second
  // watcher must then get the same name registered again.
  ASSERT_TRUE(pump_until([&] { return !tray->registered(); }));
  FakeWatcher second(bus_);
  ASSERT_TRUE(pump_until([&] { return second.services == std::vector<std::string>{name}; }));

  tray.reset();
  // Once destroyed, the tray must give up its bus name.
  EXPECT_TRUE(pump_until([&] { return has_owner(name) == false; }));
}

TEST_F(SniTrayTest, TwoTraysLiveSideBySide) {
  FakeWatcher watcher(bus_);
  auto first = make_tray();
  auto second = make_tray();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->bus_name(), second->bus_name());
  ASSERT_TRUE(pump_until([&] { return first->registered() && second->registered(); }));
}

// Environment variables set for one test and put back after it.
class ScopedEnv {
 public:
  // The previous value is saved before any change. A null value unsets the variable.
  void set(const char* name, const char* value) {
    const char* old = g_getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      g_setenv(name, value, TRUE);
    else
      g_unsetenv(name);
  }
  // Restores in reverse order, so a variable set twice ends at its first saved value. For example,
  // A is set to x and then to y: the records are (A, original) and (A, x), and undoing them
  // backwards yields the original value.
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        g_setenv(it->first.c_str(), it->second->c_str(), TRUE);
      else
        g_unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(SniTrayNoBus, CreationFailsWhenNoSessionBusIsNamed) {
  // An empty runtime directory offers no bus socket to fall back on.
  gchar* empty_runtime = g_dir_make_tmp("quelto-tray-XXXXXX", nullptr);
  ASSERT_NE(empty_runtime, nullptr);
  {
    ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", nullptr);
    env.set("DISPLAY", nullptr);  // no X server to start a bus through
    env.set("XDG_RUNTIME_DIR", empty_runtime);
    // Both callbacks are null; creation is expected to fail before any could run.
    auto tray = SniTray::create(shell::TraySpec{.id = "x"}, "Quelto", nullptr, nullptr);
    ASSERT_FALSE(tray.has_value());
    EXPECT_NE(tray.error().find("no session bus"), std::string::npos) << tray.error();
  }
  rmdir(empty_runtime);
  g_free(empty_runtime);
}

// A bus that takes the connection and never answers it: making the tray does not wait for it, the
// loop runs on, and a tray dropped meanwhile leaves nothing that would touch it later.
TEST(SniTrayNoBus, CreationDoesNotWaitForTheBus) {
  gchar* folder = g_dir_make_tmp("quelto-tray-XXXXXX", nullptr);
  ASSERT_NE(folder, nullptr);
  const std::string path = std::string(folder) + "/bus";
  // The socket listens but never accepts, so a client gets queued by the kernel but never receives
  // a bus handshake.
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // address is zero-filled and copy stops one byte short of the end, so sun_path always ends in a
  // zero byte.
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  {
    ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str());
    const gint64 start = g_get_monotonic_time();
    auto tray = SniTray::create(shell::TraySpec{.id = "x"}, "Quelto", nullptr, nullptr);
    ASSERT_TRUE(tray.has_value()) << tray.error();
    // 100'000 µs is 100 ms.
    EXPECT_LT(g_get_monotonic_time() - start, 100'000) << "creating the tray waited for the bus";
    ASSERT_TRUE((*tray)->set_title("3"));  // before the item is on a bus: kept for when it is
    pump_for(200);
    EXPECT_FALSE((*tray)->registered());
  }
  // The handshake ends when the bus goes; the tray is gone by then.
  close(listener);
  pump_for(200);
  unlink(path.c_str());
  rmdir(folder);
  g_free(folder);
}

}  // namespace
