// Notifications against a stand-in notification server on a private bus, served from its own
// thread because the notifier waits for the answer.
#include "gtk/notifier.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "private_bus.hpp"

namespace {

using gtk_services::Notifier;

struct NotifyCall {
  std::string app_name;
  guint32 replaces_id = 99;
  std::string icon, summary, body;
  std::size_t actions = 99;
  std::string desktop_entry;
  bool suppress_sound = false;
  gint32 timeout = 0;
};

class FakeNotificationServer {
 public:
  enum class Mode { plain, markup, silent };

  explicit FakeNotificationServer(Mode mode) : mode_(mode) {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] { run(ready); });
    ready.get_future().wait();
  }
  ~FakeNotificationServer() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }

  std::vector<NotifyCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void run(std::promise<void>& ready) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
           GDBusMethodInvocation* invocation,
           gpointer self) { static_cast<FakeNotificationServer*>(self)->handle(method, parameters, invocation); },
        nullptr,
        nullptr,
        {}};
    const guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                                           &vtable, this, nullptr, nullptr);
    bool owned = false;
    const guint owner = g_bus_own_name_on_connection(
        bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer owned) { *static_cast<bool*>(owned) = true; }, nullptr, &owned,
        nullptr);
    while (!owned) g_main_context_iteration(context_, TRUE);
    ready.set_value();

    g_main_loop_run(loop_);

    for (auto* invocation : held_) g_object_unref(invocation);
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  void handle(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (mode_ == Mode::silent) {
      held_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));  // never answered
      return;
    }
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      const char* plain[] = {"body", "persistence", nullptr};
      const char* markup[] = {"body", "body-markup", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", mode_ == Mode::markup ? markup : plain));
      return;
    }
    NotifyCall call;
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    GVariant *actions = nullptr, *hints = nullptr;
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &call.replaces_id, &icon, &summary, &body, &actions,
                  &hints, &call.timeout);
    call.app_name = app;
    call.icon = icon;
    call.summary = summary;
    call.body = body;
    call.actions = g_variant_n_children(actions);
    const char* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) call.desktop_entry = entry;
    gboolean silent = FALSE;
    if (g_variant_lookup(hints, "suppress-sound", "b", &silent)) call.suppress_sound = silent;
    g_variant_unref(actions);
    g_variant_unref(hints);
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
  }

  Mode mode_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::vector<GDBusMethodInvocation*> held_;
  std::mutex mutex_;
  std::vector<NotifyCall> calls_;
};

TEST(Notifier, SendsTheNotificationAsTheServerExpectsIt) {
  struct Case {
    FakeNotificationServer::Mode mode;
    const char* body_seen;
    bool quiet;  // asks the server for no sound
  };
  const Case cases[] = {
      {FakeNotificationServer::Mode::plain, "2 <b>approvals</b> & \xE2\x80\xA6", true},
      // A server that reads markup must not get the page's tags.
      {FakeNotificationServer::Mode::markup, "2 &lt;b&gt;approvals&lt;/b&gt; &amp; \xE2\x80\xA6", false},
  };
  for (const auto& c : cases) {
    FakeNotificationServer server(c.mode);
    ASSERT_TRUE(Notifier().show("app.quelto.desktop", "Quelto", "2 <b>approvals</b> & \xE2\x80\xA6", c.quiet));
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].app_name, "app.quelto.desktop");
    EXPECT_EQ(calls[0].replaces_id, 0u);
    // The icon installed into the icon theme under the app's id; the entry names the installed launcher.
    EXPECT_EQ(calls[0].icon, "app.quelto.desktop");
    EXPECT_EQ(calls[0].summary, "Quelto");
    EXPECT_EQ(calls[0].body, c.body_seen);
    EXPECT_EQ(calls[0].actions, 0u);
    EXPECT_EQ(calls[0].desktop_entry, "app.quelto.desktop");
    EXPECT_EQ(calls[0].suppress_sound, c.quiet);
    EXPECT_EQ(calls[0].timeout, -1);
  }
}

TEST(Notifier, MissingServerGivesTheBusError) {
  const auto result = Notifier().show("app.quelto.desktop", "Quelto", "hello");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("org.freedesktop.Notifications"), std::string::npos) << result.error();
}

TEST(Notifier, SilentServerCostsAboutASecond) {
  FakeNotificationServer server(FakeNotificationServer::Mode::silent);
  const gint64 start = g_get_monotonic_time();
  const auto result = Notifier().show("app.quelto.desktop", "Quelto", "hello");
  const gint64 elapsed_ms = (g_get_monotonic_time() - start) / 1000;
  EXPECT_FALSE(result);
  EXPECT_GE(elapsed_ms, 900);
  EXPECT_LT(elapsed_ms, 1500);
}

}  // namespace
