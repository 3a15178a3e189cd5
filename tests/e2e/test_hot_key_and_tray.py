#!/usr/bin/env python3
"""Tray and hot key as the user meets them: the icon registers with a tray host that appears after
the program, shows its title, tooltip and menu; menu entries and a left click on the icon show the
window and set the page's route; Super+Shift+B brings the hidden window back on the desk with its
input focused, on the press only; the disabled entry does nothing."""

import os
import sys
import time

import tray_host
from e2e_env import HERE, Env, program_argv, require_no_instance, test_args, wait_for

# (type, label, enabled, shortcut) of each top-level entry, in order; labels byte for byte.
MENU = [
    ("standard", "Open Quelto", True, None),
    ("standard", "Ask Quelto\u2026", True, [["Super", "Shift", "b"]]),
    ("separator", None, True, None),
    ("standard", "Waiting on you", True, None),
    ("standard", "Health", True, None),
    ("separator", None, True, None),
    ("standard", "Quelto 0.1.4", False, None),
    ("standard", "Quit Quelto", True, [["Super", "q"]]),
]


def main():
    args = test_args(__doc__)
    cls = args.window_class
    require_no_instance()
    with Env("hot-key-tray", os.path.join(HERE, "pages", "desk"), args.cert_dir, args.port) as env:
        env.launch(program_argv(args, f"https://localhost:{env.port}/app/#/desk"))
        win = env.wait_shown(cls)
        wait_for(lambda: env.require_alive() and env.page_reports("hash") == ["#/desk"], 30, what="the page to load")

        def hashes():
            return env.page_reports("hash")

        def wait_route(route, count):
            wait_for(lambda: env.require_alive() and len(hashes()) >= count, 10,
                     what=f"the page to report {route} (reports: {hashes()})")
            assert hashes()[count - 1:] == [route], f"routes reported: {hashes()}, want {route} last"

        def wait_desk_focus(count):
            wait_for(lambda: env.require_alive() and len(env.page_reports("focus")) >= count, 10,
                     what=f"focus report {count} from the desk's input")

        # The host comes after the icon: the icon registers once it appears.
        with tray_host.TrayClient(env.bus_address) as probe:
            item = probe.wait_item(10, env.require_alive)
        with tray_host.TrayHost(env.bus_address) as host:
            assert host.wait_registered(10) == [item], f"registered: {host.registered}, want [{item}]"

            assert host.item_property(item, "Id") == "quelto"
            assert host.item_property(item, "Title") == "Quelto"
            assert host.item_property(item, "Status") == "Active"
            assert host.item_property(item, "ToolTip") == ("", [], "Quelto", ""), host.item_property(item, "ToolTip")
            assert host.item_property(item, "XAyatanaLabel") == ""  # no badge, no update
            assert host.item_property(item, "ItemIsMenu") is False
            assert host.item_property(item, "Menu") == "/MenuBar"
            pixmaps = host.item_property(item, "IconPixmap")
            assert pixmaps and all(w > 0 and h > 0 and len(argb) == 4 * w * h for w, h, argb in pixmaps), \
                "the icon has no proper pixmap"

            entries = host.menu_entries(item)
            got = [(e["type"], e["label"], e["enabled"], e["shortcut"]) for e in entries]
            assert got == MENU, f"menu:\n{got}\nwant:\n{MENU}"
            assert len({e["id"] for e in entries}) == len(entries), f"menu ids repeat: {entries}"
            ask = next(e for e in entries if e["label"] == "Ask Quelto\u2026")
            assert ask["label"].encode() == b"Ask Quelto\xe2\x80\xa6", "the ellipsis is not U+2026"

            # Health from the menu: the window stays shown, the page moves.
            host.click(item, "Health")
            wait_route("#/health", 2)
            assert env.wait_shown(cls, 5) == win

            # The hot key brings the hidden window back, on the desk, with the input focused.
            env.close_window(win, cls)
            env.xdotool("key", "super+shift+b")
            assert env.wait_shown(cls, 10) == win
            wait_route("#/desk", 3)
            wait_desk_focus(1)

            # A left click on the icon shows the window and leaves the route alone.
            env.close_window(win, cls)
            host.activate(item, 10, 10)
            assert env.wait_shown(cls, 10) == win

            # Approvals, hidden first.
            env.close_window(win, cls)
            host.click(item, "Waiting on you")
            assert env.wait_shown(cls, 10) == win
            wait_route("#/approvals", 4)

            # Ask: like the hot key.
            env.close_window(win, cls)
            host.click(item, "Ask Quelto\u2026")
            assert env.wait_shown(cls, 10) == win
            wait_route("#/desk", 5)
            wait_desk_focus(2)

            # Open: shows the window only.
            env.close_window(win, cls)
            host.click(item, "Open Quelto")
            assert env.wait_shown(cls, 10) == win

            # The press acts, the release does not: hide the window while the keys are held, then
            # let go; it stays hidden and the route stays.
            host.click(item, "Health")
            wait_route("#/health", 6)
            env.close_window(win, cls)
            env.xdotool("keydown", "super+shift+b")
            assert env.wait_shown(cls, 10) == win
            wait_route("#/desk", 7)
            wait_desk_focus(3)
            host.click(item, "Health")
            wait_route("#/health", 8)
            env.close_window(win, cls)
            env.xdotool("keyup", "super+shift+b")

            # The disabled entry: nothing happens (enabled, it would end this process to restart).
            host.click(item, "Quelto 0.1.4")
            time.sleep(1.0)
            env.require_alive()
            assert win not in env.visible_windows(cls), "the key's release or the disabled entry showed the window"

            # Only the steps that set a route moved the page (the icon click and Open did not), and
            # nothing reloaded it.
            assert hashes() == ["#/desk", "#/health", "#/desk", "#/approvals", "#/desk", "#/health", "#/desk",
                                "#/health"], hashes()
            assert len(env.page_reports("focus")) == 3, "the key's release focused the desk"
            assert env.server_requests().count("/app/") == 1, "the page was reloaded"
    print("ok: tray icon, menu and hot key")
    return 0


if __name__ == "__main__":
    sys.exit(main())
