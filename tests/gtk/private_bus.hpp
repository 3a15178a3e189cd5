// Test support: a private session bus for the whole test program, and main-loop helpers.
#pragma once

#include <functional>
#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace gtk_services_test {

// Starts a throw-away dbus-daemon (no activatable services) before any test, so no test reaches
// the desktop's own bus; it is stopped with the program, even after a crash.
class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    // GTestDBus clears DISPLAY so GLib can't autolaunch a bus through X; X tests still need it.
    const char* display = g_getenv("DISPLAY");
    const std::string saved = display ? display : "";
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    if (!saved.empty()) g_setenv("DISPLAY", saved.c_str(), TRUE);
  }
  void TearDown() override {
    // The shared connection must not take the program down (exit-on-close) when the bus stops.
    if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(shared, FALSE);
      g_object_unref(shared);
    }
    // Stopped without waiting for every connection to be freed: a leaked reference must not hang the run.
    g_test_dbus_stop(bus_);
    g_object_unref(bus_);
  }

 private:
  GTestDBus* bus_ = nullptr;
};

inline ::testing::Environment* const private_bus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// Runs the default main context until `done` or the time is up; gives `done()`.
inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 3000) {
  const gint64 deadline = g_get_monotonic_time() + gint64{timeout_ms} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// Lets queued work run for a while (for things that must NOT happen).
inline void pump_for(int ms) {
  pump_until([] { return false; }, ms);
}

// A method call answered by objects served on this same thread: the loop keeps running meanwhile.
// Gives the reply (owned) or null with `error` set.
inline GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                      const char* method, GVariant* parameters, GError** error = nullptr) {
  struct Outcome {
    bool done = false;
    GVariant* reply = nullptr;
    GError* error = nullptr;
  } outcome;
  g_dbus_connection_call(
      bus, name, path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Outcome*>(data);
        o->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &o->error);
        o->done = true;
      },
      &outcome);
  pump_until([&] { return outcome.done; }, 5000);
  if (outcome.error != nullptr) {
    if (error != nullptr)
      *error = outcome.error;
    else
      g_error_free(outcome.error);
  }
  return outcome.reply;
}

inline GVariant* get_property(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                              const char* property) {
  GVariant* reply =
      call(bus, name, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, property));
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// The session bus of the test program.
inline GDBusConnection* session_bus() {
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

}  // namespace gtk_services_test
