// Getting the shared session connection asynchronously: the handshake with the bus runs on GDBus's
// own thread, so the main loop never waits for it.
#include "gtk/services/session_bus.hpp"

#include <utility>

#include "core/boundary.hpp"

namespace gtk::services {

SessionBus::~SessionBus() {
  if (connecting_ != nullptr) {
    // The pending callback then sees the cancellation and leaves this object alone.
    g_cancellable_cancel(connecting_);
    g_object_unref(connecting_);
  }
  if (bus_ != nullptr) {
    // Signals still queued go out first: the flush holds its own reference until they have.
    g_dbus_connection_flush(bus_, nullptr, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

void SessionBus::use(Use use) {
  if (bus_ != nullptr) {
    use(bus_, {});
    return;
  }
  waiting_.push_back(std::move(use));
  if (connecting_ != nullptr) return;
  connecting_ = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, connecting_, core::c_callback<on_connected>, this);
}

void SessionBus::on_connected(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);  // the object is gone
    return;
  }
  auto* owner = static_cast<SessionBus*>(self);
  g_clear_object(&owner->connecting_);
  owner->bus_ = bus;
  std::string text;
  if (bus == nullptr) {
    text = "no session bus: ";
    text += error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
  }
  // A use may hand over more work: take the list first.
  auto waiting = std::exchange(owner->waiting_, {});
  for (auto& use : waiting) use(bus, text);
}

}  // namespace gtk::services
