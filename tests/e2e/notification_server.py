"""A stand-in for the desktop's notification server on a test's session bus, standard library only.

Records every Notify call, answers it (after `delay` seconds, as a busy server would) with a fresh
id, and sends the signals a server sends when the user clicks or closes a notification.
"""

import threading

import dbus_wire

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class NotificationServer:
    def __init__(self, bus_address, delay=0.0, capabilities=("body", "actions")):
        self.bus = dbus_wire.Bus(bus_address)
        self.delay = delay
        self.notes = []
        self._stop = threading.Event()
        self._thread = None
        self.bus.handle(PATH, NAME, "GetCapabilities", lambda m: ("as", [list(capabilities)]))
        self.bus.handle(PATH, NAME, "GetServerInformation", lambda m: ("ssss", ["test", "quelto", "1", "1.2"]))
        self.bus.handle(PATH, NAME, "Notify", self._notify)
        self.bus.request_name(NAME)

    def _notify(self, message):
        app_name, replaces, icon, summary, body, actions, hints, timeout = message.body
        if self.delay:
            self._stop.wait(self.delay)
        self.notes.append({"app": app_name, "replaces": replaces, "icon": icon, "summary": summary, "body": body,
                           "actions": actions, "hints": hints, "timeout": timeout, "sender": message.sender})
        return "u", [len(self.notes)]

    def serve_in_background(self):
        """Answers calls on a thread of its own from now on; the caller then sends nothing on this bus."""
        def serve():
            while not self._stop.is_set():
                self.bus.pump(0.05)
        self._thread = threading.Thread(target=serve, daemon=True)
        self._thread.start()

    def action_invoked(self, note_id, action="default", destination=None):
        """What the server sends when the user chooses an action of notification `note_id`."""
        self.bus.emit_signal(PATH, NAME, "ActionInvoked", "us", [note_id, action], destination)

    def closed(self, note_id, reason=2):
        """The notification went away (2: the user dismissed it)."""
        self.bus.emit_signal(PATH, NAME, "NotificationClosed", "uu", [note_id, reason])

    def close(self):
        self._stop.set()
        if self._thread:
            self._thread.join(5)
        self.bus.close()
