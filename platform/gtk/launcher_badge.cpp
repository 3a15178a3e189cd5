// Launcher badge: the LauncherEntry Update signal docks and panels listen for on the session bus.
#include "gtk/launcher_badge.hpp"

namespace gtk_services {
namespace {

core::Status failure(GError* error) {
  std::string text = "cannot set the badge: ";
  text += error ? error->message : "unknown error";
  g_clear_error(&error);
  return core::error(std::move(text));
}

}  // namespace

LauncherBadge::LauncherBadge(std::string bundle_id) : app_uri_("application://" + bundle_id + ".desktop") {}

LauncherBadge::~LauncherBadge() {
  if (bus_ == nullptr) return;
  // The flush keeps its own reference until the queue is out.
  g_dbus_connection_flush(bus_, nullptr, nullptr, nullptr);
  g_object_unref(bus_);
}

core::Status LauncherBadge::set(std::optional<std::int64_t> count) {
  GError* error = nullptr;
  if (bus_ == nullptr) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) return failure(error);
  }
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
  if (!g_dbus_connection_emit_signal(bus_, nullptr, kObjectPath, "com.canonical.Unity.LauncherEntry", "Update",
                                     g_variant_new("(sa{sv})", app_uri_.c_str(), &properties), &error))
    return failure(error);
  return {};
}

}  // namespace gtk_services
