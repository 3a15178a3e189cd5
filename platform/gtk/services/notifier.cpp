// Notify over GDBus without waiting: capabilities first (a server that reads markup gets the body
// escaped), then the notification itself; the caller hears back when the server has answered.
#include "gtk/services/notifier.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/boundary.hpp"
#include "core/json_text.hpp"

namespace gtk::services {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Servers that show actions as buttons or in a menu use this label for the default one.
constexpr const char* kDefaultActionLabel = "Open";
// Ids kept for clicks, for servers that never say a notification has gone.
constexpr std::size_t kMaxRemembered = 1024;

std::string failure_text(GError* error) {
  std::string text = "cannot show the notification: ";
  text += error != nullptr ? error->message : "unknown error";
  return text;
}

}  // namespace

struct Notifier::Pending {
  Notifier* owner;
  Notification note;
  Done done;
  gint64 deadline;  // monotonic, µs

  gint remaining_ms() const {
    return static_cast<gint>(std::max<gint64>(1, (deadline - g_get_monotonic_time()) / 1000));
  }
  void finish(core::Status shown) {
    // Handed on first: the answer may reach code that ends this notifier.
    Done answer = std::move(done);
    delete this;
    if (answer) answer(std::move(shown));
  }
  // The reply of the call that ended, or null once the failure has been passed on (and this freed).
  GVariant* reply(GObject* source, GAsyncResult* result) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) return reply;
    // Cancelled: the notifier has gone, and its caller's answer with it.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) done = nullptr;
    std::string text = failure_text(error);
    g_error_free(error);
    finish(core::error(std::move(text)));
    return nullptr;
  }
};

Notifier::Notifier(Clicked on_clicked, std::chrono::milliseconds budget)
    : on_clicked_(std::move(on_clicked)), budget_(budget), cancellable_(g_cancellable_new()) {}

Notifier::~Notifier() {
  // Calls still out end as cancelled, and their callbacks leave this object alone.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (subscription_ != 0 && bus_.connection() != nullptr)
    g_dbus_connection_signal_unsubscribe(bus_.connection(), subscription_);
}

void Notifier::show(Notification note, Done done) {
  const gint64 deadline =
      g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(budget_).count();
  // The bus's waiting list owns it until it is sent (and frees it if dropped unsent), then the calls' callbacks.
  auto owned = std::make_shared<std::unique_ptr<Pending>>(
      new Pending{this, std::move(note), std::move(done), deadline});
  bus_.use([owned](GDBusConnection* bus, const std::string& error) {
    Pending* pending = owned->release();
    if (bus == nullptr) return pending->finish(core::error("cannot show the notification: " + error));
    pending->owner->send(bus, pending);
  });
}

void Notifier::send(GDBusConnection* bus, Pending* pending) {
  if (subscription_ == 0) listen(bus);
  g_dbus_connection_call(bus, kName, kPath, kName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, pending->remaining_ms(), cancellable_,
                         core::c_callback<on_capabilities>, pending);
}

void Notifier::on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GVariant* reply = pending->reply(source, result);
  if (reply == nullptr) return;
  bool markup = false;
  {
    GVariantIter* caps = nullptr;
    const char* cap = nullptr;
    g_variant_get(reply, "(as)", &caps);
    while (g_variant_iter_next(caps, "&s", &cap)) markup = markup || g_strcmp0(cap, "body-markup") == 0;
    g_variant_iter_free(caps);
    g_variant_unref(reply);
  }

  const Notification& note = pending->note;
  const std::string app_name = core::valid_utf8(note.app_name);
  const std::string app_id = core::valid_utf8(note.app_id);
  const std::string summary = core::valid_utf8(note.title);
  std::string text = core::valid_utf8(note.body);
  // Servers that read markup would otherwise render tags, links and images the body carries.
  if (markup) {
    gchar* escaped = g_markup_escape_text(text.c_str(), -1);
    text = escaped;
    g_free(escaped);
  }
  const char* actions[] = {kDefaultAction, kDefaultActionLabel, nullptr};
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id.c_str()));
  if (note.quiet) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  // The installed icon theme holds the app's icon under the app's id (see cmake/Install.cmake).
  GVariant* parameters = g_variant_new("(susss^asa{sv}i)", app_name.c_str(), 0u, app_id.c_str(), summary.c_str(),
                                       text.c_str(), actions, &hints, -1);
  g_dbus_connection_call(G_DBUS_CONNECTION(source), kName, kPath, kName, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, pending->remaining_ms(), pending->owner->cancellable_,
                         core::c_callback<on_shown>, pending);
}

void Notifier::on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GVariant* reply = pending->reply(source, result);
  if (reply == nullptr) return;
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  auto& ours = pending->owner->ours_;
  ours.insert(id);
  if (ours.size() > kMaxRemembered) ours.erase(ours.begin());  // servers count up: the oldest goes
  pending->finish({});
}

// ---- clicks

void Notifier::listen(GDBusConnection* bus) {
  // Before the first notification goes out, so no answer to it can come before the match is in place.
  subscription_ = g_dbus_connection_signal_subscribe(bus, kName, kName, nullptr, kPath, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, core::c_callback<on_signal>, this,
                                                     nullptr);
}

void Notifier::on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                         GVariant* parameters, gpointer self) {
  auto* notifier = static_cast<Notifier*>(self);
  const std::string_view name(signal);
  // Anyone may send signals under these names: their shape is checked, not trusted.
  if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    notifier->ours_.erase(id);
  } else if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (g_strcmp0(action, kDefaultAction) != 0 || !notifier->ours_.contains(id) || !notifier->on_clicked_) return;
    const Clicked clicked = notifier->on_clicked_;  // the handler may end this notifier
    clicked();
  }
}

}  // namespace gtk::services
