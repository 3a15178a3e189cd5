// The launcher badge as a dock sees it: the Update signal on a private session bus.
#include "gtk/services/launcher_badge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "private_bus.hpp"

namespace {

using namespace gtk_services_test;

struct Update {
  std::string path, app_uri, count_type;
  gint64 count = -1;
  bool visible = false;
};

TEST(LauncherBadge, UpdateSignalShowsAndHidesTheCount) {
  // The dock: a connection of its own, as a separate process would have.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* dock = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  ASSERT_NE(dock, nullptr);
  std::vector<Update> updates;
  const guint subscription = g_dbus_connection_signal_subscribe(
      dock, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char* path, const char*, const char*, GVariant* parameters,
         gpointer out) {
        Update u;
        u.path = path;
        const char* uri = nullptr;
        GVariant* properties = nullptr;
        g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
        u.app_uri = uri;
        if (GVariant* count = g_variant_lookup_value(properties, "count", nullptr)) {
          u.count_type = g_variant_get_type_string(count);
          if (g_variant_is_of_type(count, G_VARIANT_TYPE_INT64)) u.count = g_variant_get_int64(count);
          g_variant_unref(count);
        }
        gboolean visible = FALSE;
        g_variant_lookup(properties, "count-visible", "b", &visible);
        u.visible = visible;
        g_variant_unref(properties);
        static_cast<std::vector<Update>*>(out)->push_back(u);
      },
      &updates, nullptr);
  // The subscription is in place once a round trip has gone through.
  GVariant* ping =
      call(dock, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping", nullptr);
  ASSERT_NE(ping, nullptr);
  g_variant_unref(ping);

  gtk::services::LauncherBadge badge("app.quelto.desktop");
  // The first count is set before the bus is reached: it goes out once it is, and the next after it.
  badge.set(3);
  badge.set(std::nullopt);
  ASSERT_TRUE(pump_until([&] { return updates.size() == 2; }));

  EXPECT_EQ(updates[0].path, "/app/quelto/desktop/LauncherEntry");
  EXPECT_EQ(updates[0].app_uri, "application://app.quelto.desktop.desktop");
  EXPECT_EQ(updates[0].count_type, "x");
  EXPECT_EQ(updates[0].count, 3);
  EXPECT_TRUE(updates[0].visible);
  EXPECT_EQ(updates[1].app_uri, "application://app.quelto.desktop.desktop");
  EXPECT_FALSE(updates[1].visible);

  g_dbus_connection_signal_unsubscribe(dock, subscription);
  g_dbus_connection_close_sync(dock, nullptr, nullptr);
  g_object_unref(dock);
}

}  // namespace
