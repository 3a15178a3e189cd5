// Notify over GDBus: summary as plain text, body escaped when the server reads markup in it.
#include "gtk/notifier.hpp"

#include <algorithm>
#include <string>

#include <gio/gio.h>

#include "core/json_text.hpp"

namespace gtk_services {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// One budget covers the whole of `show`: both bus calls share a deadline taken at its start, so
// together they wait about a second at most.
constexpr gint kBudgetMs = 1000;

core::Status failure(GError* error) {
  std::string text = "cannot show the notification: ";
  text += error ? error->message : "unknown error";
  g_clear_error(&error);
  return core::error(std::move(text));
}

// Milliseconds left until the monotonic deadline (microseconds, hence the /1000), never below 1:
// with 400 ms spent it gives 600, and once the budget is spent a call still gets a positive
// timeout.
gint remaining_ms(gint64 deadline) {
  return static_cast<gint>(std::max<gint64>(1, (deadline - g_get_monotonic_time()) / 1000));
}

}  // namespace

// Drops the connection reference that the first `show` took, if any show ran.
Notifier::~Notifier() {
  if (bus_ != nullptr) g_object_unref(bus_);
}

core::Status Notifier::show(std::string_view app_id, std::string_view title, std::string_view body, bool quiet) {
  const gint64 deadline = g_get_monotonic_time() + gint64{kBudgetMs} * 1000;
  GError* error = nullptr;
  if (bus_ == nullptr) {
    // The session connection is fetched once and kept for later shows; if that fails, `bus_` stays
    // null and the next show tries again.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) return failure(error);
  }
  GDBusConnection* bus = bus_;

  // Servers that read markup would otherwise render tags, links and images the body carries.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kName, kPath, kName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                                  G_DBUS_CALL_FLAGS_NONE, remaining_ms(deadline), nullptr, &error);
  if (reply == nullptr) return failure(error);
  bool markup = false;
  {
    GVariantIter* caps = nullptr;
    const char* cap = nullptr;
    g_variant_get(reply, "(as)", &caps);
    while (g_variant_iter_next(caps, "&s", &cap)) markup = markup || g_strcmp0(cap, "body-markup") == 0;
    g_variant_iter_free(caps);
    g_variant_unref(reply);
  }

  const std::string app = core::valid_utf8(app_id);
  const std::string summary = core::valid_utf8(title);
  std::string text = core::valid_utf8(body);
  if (markup) {
    gchar* escaped = g_markup_escape_text(text.c_str(), -1);
    text = escaped;
    g_free(escaped);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app.c_str()));
  // The sound hint is sent only for quiet notifications; otherwise the server's own sound choice
  // stands.
  if (quiet) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  // The installed icon theme holds the app's icon under the app's id (see cmake/Install.cmake).
  GVariant* parameters = g_variant_new("(susss@asa{sv}i)", app.c_str(), 0u, app.c_str(), summary.c_str(), text.c_str(),
                                       g_variant_new_strv(nullptr, 0), &hints, -1);
  // Notify's arguments: app name, replaces-id 0 for a new notification, the app id as icon,
  // summary, body, no actions, the hints, and expiry -1, which leaves the timeout to the server.
  reply = g_dbus_connection_call_sync(bus, kName, kPath, kName, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                                      G_DBUS_CALL_FLAGS_NONE, remaining_ms(deadline), nullptr, &error);
  if (reply == nullptr) return failure(error);
  g_variant_unref(reply);
  return {};
}

}  // namespace gtk_services
