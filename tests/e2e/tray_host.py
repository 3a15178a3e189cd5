"""The program's tray icon as a panel sees it, over the test's session bus.

`TrayClient` finds the item, reads its properties and menu and clicks entries; `TrayHost` also
owns org.kde.StatusNotifierWatcher and records who registers, as a panel does.
"""

import time

import dbus_wire

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
WATCHER = "org.kde.StatusNotifierWatcher"


class TrayClient:
    def __init__(self, bus_address):
        self.bus = dbus_wire.Bus(bus_address)

    def close(self):
        self.bus.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def items(self):
        return sorted(n for n in self.bus.list_names() if n.startswith(ITEM + "-"))

    def wait_item(self, timeout, alive=lambda: True):
        """The bus name of the one tray item, once it is on the bus."""
        deadline = time.monotonic() + timeout
        while True:
            alive()
            names = self.items()
            if len(names) == 1:
                return names[0]
            if len(names) > 1:
                raise AssertionError(f"more than one tray item: {names}")
            if time.monotonic() > deadline:
                raise AssertionError(f"no tray item on the bus after {timeout} s")
            self.bus.pump(0.1)

    def item_property(self, service, name):
        return self.bus.get_property(service, "/StatusNotifierItem", ITEM, name)

    def menu_entries(self, service):
        """The top-level menu entries: dicts with id, type ("standard" or "separator"), label, enabled
        and shortcut (a list of key lists, or None)."""
        _revision, (root_id, _props, children) = self.bus.call(service, "/MenuBar", MENU, "GetLayout", "iias",
                                                              [0, -1, []])
        assert root_id == 0, f"the layout's root is {root_id}"
        entries = []
        for item_id, props, sub in children:
            assert sub == [], f"entry {item_id} has a submenu"
            entries.append({"id": item_id, "type": props.get("type", "standard"), "label": props.get("label"),
                            "enabled": props.get("enabled", True), "shortcut": props.get("shortcut")})
        return entries

    def entry_id(self, service, label):
        ids = [e["id"] for e in self.menu_entries(service) if e["label"] == label]
        assert len(ids) == 1, f"menu entry {label!r}: found {len(ids)}"
        return ids[0]

    def click(self, service, label):
        """What a panel sends when the user picks the entry."""
        self.bus.call(service, "/MenuBar", MENU, "Event", "isvu",
                      [self.entry_id(service, label), "clicked", dbus_wire.Variant("i", 0), int(time.time())])

    def activate(self, service, x=0, y=0):
        """A left click on the icon."""
        self.bus.call(service, "/StatusNotifierItem", ITEM, "Activate", "ii", [x, y])


class TrayHost(TrayClient):
    """Owns the watcher name; `registered` lists the services that registered, in order."""

    def __init__(self, bus_address):
        super().__init__(bus_address)
        self.registered = []
        self.bus.handle("/StatusNotifierWatcher", WATCHER, "RegisterStatusNotifierItem", self._register)
        self.bus.request_name(WATCHER)

    def _register(self, message):
        self.registered.append(message.body[0])
        return "", []

    def wait_registered(self, timeout):
        self.bus.pump_until(lambda: self.registered, timeout, "the tray item to register with the host")
        return self.registered
