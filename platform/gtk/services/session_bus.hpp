// The shared session-bus connection, reached without blocking the thread that asks for it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace gtk::services {

// Work handed over before the connection is made waits for it. Main thread only.
class SessionBus {
 public:
  // `bus` is null when there is no session bus to reach; `error` then says why.
  using Use = std::function<void(GDBusConnection* bus, const std::string& error)>;

  SessionBus() = default;
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // At once when connected; otherwise once the connection is made or has failed. Work still
  // waiting when this object goes is dropped unrun. A failed attempt is not kept: the next use
  // tries again.
  void use(Use use);
  // Null until connected.
  GDBusConnection* connection() const { return bus_; }

 private:
  static void on_connected(GObject* source, GAsyncResult* result, gpointer self);

  GDBusConnection* bus_ = nullptr;
  GCancellable* connecting_ = nullptr;  // set while a connection is on its way
  std::vector<Use> waiting_;
};

}  // namespace gtk::services
