#!/usr/bin/env python3
"""Notifications never hold up the program: the page sends ten notifications of 64 KiB at once to a
notification server that never answers, then 200 small ones to a server that takes its time; all
the while the tray answers within 100 ms. Each call is answered when the server answers, or when
the time for an answer has run out: not before.

The page is served on 443 (the grant's origin names no port); without the right to bind it the
test is skipped (exit status 77)."""

import contextlib
import json
import os
import shutil
import sys
import tempfile
import time

import tray_host
from e2e_env import HERE, TIME_SCALE, Env, program_argv, require_no_instance, test_args, wait_for
from notification_server import NAME, NotificationServer
from test_bridge import skip_without_443

SOCKET = "/tmp/app_quelto_desktop_e2e_bridge_si.sock"  # the bridge build's instance socket
SLOWEST_TRAY_ANSWER = 0.1 * TIME_SCALE


def settle(env, tray, item, timeout=30):
    """Waits until the tray has answered at once for a second in a row: the page's first paint and
    the engine's work after the load are over, and what follows is the flood's alone."""
    quick_since, deadline = time.monotonic(), time.monotonic() + timeout
    while time.monotonic() - quick_since < 1.0:
        env.require_alive()
        assert time.monotonic() < deadline, f"the tray never answered quickly for a second within {timeout} s"
        asked = time.monotonic()
        tray.item_property(item, "Title")
        if time.monotonic() - asked > SLOWEST_TRAY_ANSWER / 2:
            quick_since = time.monotonic()
        time.sleep(0.02)


def flood(env, pages, tray, item, n, timeout):
    """Lets the page send flood `n` and asks the tray for its title until the page reports the
    flood's end: (the page's report, the slowest answer of the tray in seconds)."""
    with open(os.path.join(pages, f"go-{n}"), "w", encoding="utf-8") as f:
        f.write("go\n")
    slowest, deadline = 0.0, time.monotonic() + timeout
    while not env.page_reports(f"flood{n}"):
        env.require_alive()
        assert not env.page_reports("failed"), env.page_reports("failed")
        assert time.monotonic() < deadline, f"flood {n} was not over after {timeout} s"
        asked = time.monotonic()
        assert tray.item_property(item, "Title") == "Quelto"
        slowest = max(slowest, time.monotonic() - asked)
        time.sleep(0.02)
    return json.loads(env.page_reports(f"flood{n}")[0]), slowest


def main():
    args = test_args(__doc__)
    if (skip := skip_without_443()) is not None:
        return skip
    require_no_instance(SOCKET)
    # Ahead of the machine's other work (the program, its bus and X server inherit it), so the times
    # measure the program and not its neighbours; where that is not allowed, as it comes.
    with contextlib.suppress(OSError):
        os.nice(-10)
    pages = tempfile.mkdtemp(prefix="quelto-e2e-notify-pages-")
    try:
        shutil.copytree(os.path.join(HERE, "pages", "notify", "app"), os.path.join(pages, "app"))
        with Env("notification-flood", pages, args.cert_dir, 443) as env:
            silent = NotificationServer(env.bus_address)  # owns the name and never reads a call
            env.launch(program_argv(args, "https://localhost/app/#/desk"))
            with tray_host.TrayClient(env.bus_address) as tray:
                item = tray.wait_item(30, env.require_alive)
                wait_for(lambda: env.require_alive() and "/go-1" in env.server_requests(), 30,
                         what="the page to wait for its first flood")
                settle(env, tray, item)

                report, slowest = flood(env, pages, tray, item, 1, 60)
                assert slowest < SLOWEST_TRAY_ANSWER, \
                    f"the tray took {slowest:.3f} s to answer while notifications waited for a silent server"
                assert report["ok"] == 0, report
                assert report["errors"] and all("Timeout" in e for e in report["errors"]), report
                assert report["first"] >= 5000, f"answered before the server's time was up: {report}"

                silent.close()
                wait_for(lambda: NAME not in tray.bus.list_names(), 10, what="the silent server to leave the bus")
                with contextlib.closing(NotificationServer(env.bus_address, delay=0.01)) as server:
                    server.serve_in_background()
                    settle(env, tray, item)
                    report, slowest = flood(env, pages, tray, item, 2, 60)
                    assert report == {"ok": 200, "errors": [], "first": report["first"], "last": report["last"]}, report
                    assert len(server.notes) == 200, len(server.notes)
                    # The server answers one call after the other: the page heard back as it did.
                    assert report["last"] >= 200 * 10, f"answered before the server did: {report}"
                    assert slowest < SLOWEST_TRAY_ANSWER, \
                        f"the tray took {slowest:.3f} s to answer during 200 notifications"
    finally:
        shutil.rmtree(pages, ignore_errors=True)
    print("ok: the tray answered within 100 ms during both floods; every call answered when the server did")
    return 0


if __name__ == "__main__":
    sys.exit(main())
