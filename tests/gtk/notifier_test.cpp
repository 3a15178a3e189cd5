// Notifications against a stand-in notification server on a private bus, served from its own
// thread as a real server is its own process: the notifier must never wait for it.
#include "gtk/services/notifier.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "private_bus.hpp"

namespace {

using namespace std::chrono_literals;
using gtk::services::Notification;
using gtk::services::Notifier;
using gtk_services_test::pump_for;
using gtk_services_test::pump_until;

// One Notify request as the fake server decoded it, for the tests to compare field by field
// against what the notifier should have sent.
struct NotifyCall {
  std::string app_name;
  // Starts at a nonzero value, so the expectation of 0 can only pass if the decoded request
  // actually wrote this field.
  guint32 replaces_id = 99;
  std::string icon, summary, body;
  std::vector<std::string> actions;
  std::string desktop_entry;
  bool suppress_sound = false;
  gint32 timeout = 0;
};

// Owns a thread with its own main context and bus connection, under which it holds the
// notifications name. Notify requests are recorded into calls_ under mutex_ for the test thread to
// read. The mode chooses the advertised capabilities, or whether calls are never answered at all.
class FakeNotificationServer {
 public:
  enum class Mode { plain, markup, silent };

  // Blocks until run() owns the bus name, so a show() made straight after construction finds the
  // server there; `ready` lives on this stack frame, and run() touches it only up to set_value.
  explicit FakeNotificationServer(Mode mode, std::chrono::milliseconds delay = 0ms) : mode_(mode), delay_(delay) {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] { run(ready); });
    ready.get_future().wait();
  }
  // The quit has to run on the server's own context, so it is handed over with
  // g_main_context_invoke; join then waits for run()'s cleanup to finish.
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

  // Returns a copy taken under the lock, because calls_ is written on the server thread.
  std::vector<NotifyCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // What a server sends when the user clicks a notification or it goes away; from the server's
  // own connection, as the name's owner.
  void emit(const char* signal, GVariant* parameters) {
    // Emitted from the server's connection, so the signal's sender is the name owner that the
    // notifier listens to.
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  signal, parameters, nullptr);
    // Flushed so the signal is already on the wire before the test starts pumping its own loop.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  void run(std::promise<void>& ready) {
    context_ = g_main_context_new();
    // Pushed as the thread default before the connection is made, so the connection's callbacks
    // are dispatched on this thread and not on the test's.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    // Declares just the two methods a client calls: GetCapabilities returns as, and Notify takes
    // (susssasa{sv}i) and returns u.
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method></interface></node>",
        nullptr);
    // Static because register_object keeps the pointer for as long as the object stays registered;
    // only the method-call handler is filled in.
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
           GDBusMethodInvocation* invocation,
           gpointer self) { static_cast<FakeNotificationServer*>(self)->handle(method, parameters, invocation); },
        nullptr,
        nullptr,
        {}};
    const guint object = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                                           info->interfaces[0], &vtable, this, nullptr, nullptr);
    bool owned = false;
    // The acquired callback sets `owned`, and this context is iterated until it does.
    const guint owner = g_bus_own_name_on_connection(
        bus_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer owned) { *static_cast<bool*>(owned) = true; }, nullptr, &owned,
        nullptr);
    while (!owned) g_main_context_iteration(context_, TRUE);
    ready.set_value();

    // Runs until the destructor's quit; every cleanup step below happens on this thread, in
    // reverse order of setup.
    g_main_loop_run(loop_);

    // Drops the invocations held in silent mode without ever replying to them.
    for (auto* invocation : held_) g_object_unref(invocation);
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(bus_, object);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  void handle(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    // Holding a reference without answering leaves the caller to hit its own time-out.
    if (mode_ == Mode::silent) {
      held_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));  // never answered
      return;
    }
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      const char* plain[] = {"body", "actions", nullptr};
      const char* markup[] = {"body", "body-markup", "actions", nullptr};
      // Only markup mode advertises body-markup; the markup test case expects the body to arrive
      // escaped because of it.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", mode_ == Mode::markup ? markup : plain));
      return;
    }
    NotifyCall call;
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    GVariant *actions = nullptr, *hints = nullptr;
    // The & strings point into `parameters` and stay valid while it lives; the @ values are new
    // references, released below.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &call.replaces_id, &icon, &summary, &body, &actions,
                  &hints, &call.timeout);
    call.app_name = app;
    call.icon = icon;
    call.summary = summary;
    call.body = body;
    // The returned array borrows its strings from `actions`, so only the array itself is freed.
    const gchar** action_list = g_variant_get_strv(actions, nullptr);
    for (const gchar** a = action_list; *a != nullptr; ++a) call.actions.emplace_back(*a);
    g_free(action_list);
    const char* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) call.desktop_entry = entry;
    gboolean silent = FALSE;
    if (g_variant_lookup(hints, "suppress-sound", "b", &silent)) call.suppress_sound = silent;
    g_variant_unref(actions);
    g_variant_unref(hints);
    guint32 id = 0;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
      // The id is the call's position counted from 1: the first Notify gets 1 and the second gets
      // 2, as the click test relies on.
      id = static_cast<guint32>(calls_.size());
    }
    // A busy server: the answer comes later, while this thread serves other callers.
    auto* answer = new std::pair<GDBusMethodInvocation*, guint32>(invocation, id);
    // Even with a zero delay the answer is deferred to a later iteration of this loop;
    // AnswersWhenTheServerDoes uses 300 ms.
    GSource* later = g_timeout_source_new(static_cast<guint>(delay_.count()));
    g_source_set_callback(
        later,
        [](gpointer data) {
          auto* a = static_cast<std::pair<GDBusMethodInvocation*, guint32>*>(data);
          // Returning a value consumes the invocation's reference, so no unref follows.
          g_dbus_method_invocation_return_value(a->first, g_variant_new("(u)", a->second));
          delete a;
          return G_SOURCE_REMOVE;
        },
        answer, nullptr);
    // Attached to the server's context so the reply is sent from the server thread.
    g_source_attach(later, context_);
    g_source_unref(later);
  }

  Mode mode_;
  std::chrono::milliseconds delay_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::vector<GDBusMethodInvocation*> held_;
  std::mutex mutex_;
  std::vector<NotifyCall> calls_;
};

// `quiet` ends up as the suppress-sound hint, as the first test checks.
Notification note(std::string body, bool quiet = false) {
  return Notification{"Quelto", "app.quelto.desktop", "Quelto", std::move(body), quiet};
}

// The outcome of one show(), filled in by its `done`.
struct Outcome {
  // Stays empty until the notifier calls `done`.
  std::optional<core::Status> status;
  gint64 at = 0;  // monotonic µs
  // The callback captures `this`, so an Outcome must not move before it fires; the vector of ten
  // is sized once and never resized.
  Notifier::Done done() {
    return [this](core::Status shown) {
      status = std::move(shown);
      at = g_get_monotonic_time();
    };
  }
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
    // A fresh server and notifier for each case, so capabilities seen in one case cannot carry
    // into the next.
    FakeNotificationServer server(c.mode);
    Notifier notifier;
    Outcome outcome;
    notifier.show(note("2 <b>approvals</b> & \xE2\x80\xA6", c.quiet), outcome.done());
    // Checked immediately after show(): `done` must not run synchronously inside it.
    EXPECT_FALSE(outcome.status) << "answered before the server was asked";
    ASSERT_TRUE(pump_until([&] { return outcome.status.has_value(); }));
    EXPECT_TRUE(*outcome.status) << outcome.status->error();
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The sender as people know it; the icon installed into the icon theme under the app's id, and
    // the entry naming the installed launcher.
    EXPECT_EQ(calls[0].app_name, "Quelto");
    // 0 asks the server for a new notification rather than replacing an earlier one.
    EXPECT_EQ(calls[0].replaces_id, 0u);
    EXPECT_EQ(calls[0].icon, "app.quelto.desktop");
    EXPECT_EQ(calls[0].summary, "Quelto");
    EXPECT_EQ(calls[0].body, c.body_seen);
    EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"default", "Open"}));
    EXPECT_EQ(calls[0].desktop_entry, "app.quelto.desktop");
    EXPECT_EQ(calls[0].suppress_sound, c.quiet);
    // -1 leaves the expiry to the server.
    EXPECT_EQ(calls[0].timeout, -1);
  }
}

TEST(Notifier, MissingServerGivesTheBusError) {
  // No server is built here, so nothing owns the name on the private bus and the call fails with
  // an error that names it.
  Notifier notifier;
  Outcome outcome;
  notifier.show(note("hello"), outcome.done());
  ASSERT_TRUE(pump_until([&] { return outcome.status.has_value(); }));
  ASSERT_FALSE(*outcome.status);
  EXPECT_NE(outcome.status->error().find("org.freedesktop.Notifications"), std::string::npos)
      << outcome.status->error();
}

// Ten notifications of 64 KiB to a server that never answers: show() returns at once, the loop runs
// on meanwhile (a 10 ms tick never comes late by more than a scheduler's hiccup, where waiting for
// the server would hold it a whole budget), and every caller hears of the failure once the budget
// is spent, not before.
TEST(Notifier, SilentServerHoldsNothingUp) {
  FakeNotificationServer server(FakeNotificationServer::Mode::silent);
  constexpr auto budget = 1000ms;
  // A 1000 ms budget for each call to the server.
  Notifier notifier({}, budget);
  std::vector<Outcome> outcomes(10);
  const gint64 start = g_get_monotonic_time();
  for (auto& outcome : outcomes) notifier.show(note(std::string(64 * 1024, 'x')), outcome.done());
  // 250'000 µs is 250 ms for all ten show() calls together.
  EXPECT_LT(g_get_monotonic_time() - start, 250'000) << "show() waited";

  struct Tick {
    gint64 last = g_get_monotonic_time();
    gint64 latest_gap = 0;
  } tick;
  // A 10 ms tick on the default context; latest_gap records the longest interval seen between two
  // ticks.
  const guint ticker = g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Tick*>(data);
        const gint64 now = g_get_monotonic_time();
        t->latest_gap = std::max(t->latest_gap, now - t->last);
        t->last = now;
        return G_SOURCE_CONTINUE;
      },
      &tick);
  const bool all = pump_until([&] {
    return std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.status.has_value(); });
  });
  // Removed before `tick` goes out of scope, since the source holds a pointer to it.
  g_source_remove(ticker);
  ASSERT_TRUE(all);
  EXPECT_LT(tick.latest_gap, 250'000) << "the loop stood still for " << tick.latest_gap / 1000 << " ms";
  for (const auto& outcome : outcomes) {
    ASSERT_FALSE(*outcome.status);
    EXPECT_NE(outcome.status->error().find("Timeout"), std::string::npos) << outcome.status->error();
    // 950'000 µs is the 1000 ms budget less 50 ms of timer slack.
    EXPECT_GE(outcome.at - start, 950'000) << "gave up before the budget was spent";
  }
}

TEST(Notifier, AnswersWhenTheServerDoes) {
  FakeNotificationServer server(FakeNotificationServer::Mode::plain, 300ms);
  Notifier notifier;
  Outcome outcome;
  const gint64 start = g_get_monotonic_time();
  notifier.show(note("hello"), outcome.done());
  ASSERT_TRUE(pump_until([&] { return outcome.status.has_value(); }));
  EXPECT_TRUE(*outcome.status);
  // Matches the server's 300 ms delay: the success cannot arrive before the server actually
  // answers.
  EXPECT_GE(outcome.at - start, 300'000);
}

TEST(Notifier, OnlyAClickOnOneOfOursCounts) {
  FakeNotificationServer server(FakeNotificationServer::Mode::plain);
  int clicks = 0;
  Notifier notifier([&] { ++clicks; });
  Outcome first, second;
  notifier.show(note("one"), first.done());
  notifier.show(note("two"), second.done());
  ASSERT_TRUE(pump_until([&] { return first.status && second.status; }));
  ASSERT_TRUE(*first.status && *second.status);  // ids 1 and 2

  // Emits one signal, lets it be delivered for 100 ms, and gives the total click count so far.
  const auto after = [&](const char* signal, GVariant* parameters) {
    server.emit(signal, parameters);
    pump_for(100);
    return clicks;
  };
  EXPECT_EQ(after("ActionInvoked", g_variant_new("(us)", 1u, "default")), 1);
  EXPECT_EQ(after("ActionInvoked", g_variant_new("(us)", 1u, "default")), 2);  // a notification kept on screen
  EXPECT_EQ(after("ActionInvoked", g_variant_new("(us)", 99u, "default")), 2) << "another app's notification";
  EXPECT_EQ(after("ActionInvoked", g_variant_new("(us)", 2u, "reply")), 2) << "an action we never offered";
  EXPECT_EQ(after("ActionInvoked", g_variant_new("(ss)", "2", "default")), 2) << "a signal of the wrong shape";
  // Reason 2 closes id 2, and the click on it that follows must be ignored.
  EXPECT_EQ(after("NotificationClosed", g_variant_new("(uu)", 2u, 2u)), 2);
  EXPECT_EQ(after("ActionInvoked", g_variant_new("(us)", 2u, "default")), 2) << "a notification already gone";
}

TEST(Notifier, GoingFirstLeavesNothingBehind) {
  FakeNotificationServer server(FakeNotificationServer::Mode::silent);
  Outcome outcome;
  {
    // A 300 ms budget against a server that never answers; the notifier is destroyed while its
    // call is still out.
    Notifier notifier({}, 300ms);
    notifier.show(note("hello"), outcome.done());
    pump_for(50);  // the call is out
  }
  pump_for(500);  // its time-out passes with the notifier gone
  // After the time-out has passed, `done` was never called: a notifier that is gone reports
  // nothing.
  EXPECT_FALSE(outcome.status);
}

}  // namespace
