// Launcher badge: the LauncherEntry Update signal docks and panels listen for on the session bus.
#include "gtk/services/launcher_badge.hpp"

namespace gtk::services {

LauncherBadge::LauncherBadge(std::string bundle_id) : app_uri_("application://" + bundle_id + ".desktop") {}

void LauncherBadge::set(std::optional<std::int64_t> count) {
  // Counts set while the bus is being reached go out in order once it is there.
  bus_.use([this, count](GDBusConnection* bus, const std::string&) {
    if (bus == nullptr) return;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
    g_dbus_connection_emit_signal(bus, nullptr, kObjectPath, "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", app_uri_.c_str(), &properties), nullptr);
  });
}

}  // namespace gtk::services
