#!/usr/bin/env python3
"""A click on one of the program's notifications brings its window back, on a real window manager
(xfwm4): the page shows a notification, which reaches the server as from "Quelto" with the desktop
entry named in its hints and a default action; the window is closed (hidden); the server's
ActionInvoked for another notification changes nothing, for ours it shows and focuses the window.
On the way the badge the page set is the tray item's label, while its title stays "Quelto".

The page is served on 443 (the grant's origin names no port); without the right to bind it the
test is skipped (exit status 77)."""

import contextlib
import os
import sys

import tray_host
from e2e_env import HERE, Env, program_argv, require_no_instance, test_args, wait_for
from notification_server import NotificationServer
from test_bridge import skip_without_443

SOCKET = "/tmp/app_quelto_desktop_e2e_bridge_si.sock"  # the bridge build's instance socket
BUNDLE_ID = "app.quelto.desktop.e2e-bridge"


def main():
    args = test_args(__doc__)
    if (skip := skip_without_443()) is not None:
        return skip
    require_no_instance(SOCKET)
    cls = args.window_class
    with Env("notification-click", os.path.join(HERE, "pages", "notify_click"), args.cert_dir, 443) as env:
        env.start_window_manager()
        with contextlib.closing(NotificationServer(env.bus_address)) as server, \
                tray_host.TrayClient(env.bus_address) as tray:
            env.launch(program_argv(args, "https://localhost/app/#/desk"))
            win = env.wait_shown(cls)

            server.bus.pump_until(lambda: env.require_alive() and server.notes, 30, "the page's notification")
            wait_for(lambda: env.require_alive() and env.page_reports("notify"), 10, what="the page's report")
            assert env.page_reports("badge") == ["ok"], env.page_reports("badge")
            assert env.page_reports("notify") == ["ok"], env.page_reports("notify")
            assert len(server.notes) == 1, server.notes
            note = server.notes[0]
            assert note["app"] == "Quelto", note
            assert note["icon"] == BUNDLE_ID, note
            assert note["hints"].get("desktop-entry") == BUNDLE_ID, note
            assert note["actions"][0::2] == ["default"], note
            assert (note["summary"], note["body"]) == ("Quelto", "Two approvals wait for you"), note

            item = tray.wait_item(10, env.require_alive)
            assert tray.item_property(item, "XAyatanaLabel") == "7", tray.item_property(item, "XAyatanaLabel")
            assert tray.item_property(item, "Title") == "Quelto", tray.item_property(item, "Title")

            env.close_window(win, cls)
            # Another program's notification, and an action of ours we never offered: nothing happens.
            server.action_invoked(note_id=99)
            server.action_invoked(note_id=1, action="reply")
            server.bus.pump(1.0)
            env.require_alive()
            assert win not in env.visible_windows(cls), "a click on another notification showed the window"

            server.action_invoked(note_id=1)
            assert env.wait_shown(cls, 10) == win
            wait_for(lambda: env.xdotool("getactivewindow") == win, 10, what="the window to have the focus")
            assert env.server_requests().count("/app/") == 1, "the page was loaded again"
    print("ok: a click on our notification shows and focuses the hidden window; the badge is the tray's label")
    return 0


if __name__ == "__main__":
    sys.exit(main())
