// Desktop notifications through the freedesktop notification server on the session bus.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "core/result.hpp"
#include "gtk/services/session_bus.hpp"

namespace gtk::services {

struct Notification {
  std::string app_name;  // shown to the user as the sender
  std::string app_id;    // names the app's desktop entry and its icon in the icon theme
  std::string title, body;
  bool quiet = false;  // asks the server to play no sound
};

// Main thread only. Nothing here waits for the server: answers arrive through the main loop.
class Notifier {
 public:
  using Done = std::function<void(core::Status shown)>;
  using Clicked = std::function<void()>;

  static constexpr std::chrono::milliseconds kDefaultBudget{10000};
  static constexpr const char* kDefaultAction = "default";

  // `on_clicked` runs when the user chooses one of the notifications shown here (the server's
  // ActionInvoked for its default action). `budget`: how long the server has to answer one.
  explicit Notifier(Clicked on_clicked = {}, std::chrono::milliseconds budget = kDefaultBudget);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Returns at once; `done` runs later, on this thread, when the server has taken the
  // notification, or with the bus's error (no server, no answer within the budget). Never
  // before `show` returns. Not run when the notifier goes first.
  void show(Notification note, Done done);

 private:
  struct Pending;
  void send(GDBusConnection* bus, Pending* pending);
  void listen(GDBusConnection* bus);
  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer pending);
  static void on_shown(GObject* source, GAsyncResult* result, gpointer pending);
  static void on_signal(GDBusConnection*, const char* sender, const char* path, const char* interface,
                        const char* signal, GVariant* parameters, gpointer self);

  Clicked on_clicked_;
  std::chrono::milliseconds budget_;
  SessionBus bus_;
  GCancellable* cancellable_ = nullptr;
  guint subscription_ = 0;
  // Ids of the notifications shown here that the server may still show: only a click on one of
  // them is ours.
  std::set<std::uint32_t> ours_;
};

}  // namespace gtk::services
