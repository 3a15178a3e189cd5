#!/usr/bin/env python3
"""Page calls whose bodies the shell cannot read safely: the app's page, a same-origin frame, an
about:blank frame and a dedicated worker of the service's origin post set_badge by hand with string,
ArrayBuffer, Blob, File and FormData bodies through fetch, Request and XHR. The engine would end the
program if a body holding a Blob were read, and the request does not show what its body holds, so
every such call is refused with "unsupported request body" and none changes the badge; the program
keeps running, and the page's own bridge call still works afterwards.

Served on port 443 like the bridge test (skipped, exit status 77, where that port cannot be bound)."""

import os
import sys

import tray_host
from e2e_env import HERE, require_no_instance, test_args, wait_for
from test_bridge import SOCKET, BridgeEnv, launch_installed, skip_without_443

PAGES = os.path.join(HERE, "pages", "bodies")
CALLERS = ["page", "frame", "blank", "worker"]
FORMS = [("string", "fetch"), ("arraybuffer", "fetch"), ("blob", "fetch"), ("typed blob", "fetch"), ("file", "fetch"),
         ("form data with a file", "fetch"), ("blob", "request"), ("string", "xhr"), ("typed blob", "xhr")]
REFUSED = (400, '"unsupported request body"')


def main():
    args = test_args(__doc__)
    if (skip := skip_without_443()) is not None:
        return skip
    require_no_instance(SOCKET)
    with BridgeEnv("bodies", PAGES, args.cert_dir, 443) as env:
        launch_installed(env, args)
        alive = env.require_alive
        with tray_host.TrayClient(env.bus_address) as tray:
            item = tray.wait_item(30, alive)

            def label():
                return tray.item_property(item, "XAyatanaLabel")

            rows = {}
            for who in CALLERS:
                while True:
                    report = env.server.next_report(60, alive)
                    assert report.get("who") == who, f"waiting for {who}: {report}"
                    if report.get("done"):
                        break
                    rows[(who, report["form"], report["via"])] = (report["status"], report["text"])
                # No call ran: the badge was never set.
                assert label() == "", f"after the calls from the {who}: tray label {label()!r}"
            for who in CALLERS:
                for form, via in FORMS:
                    got = rows.get((who, form, via))
                    assert got == REFUSED, f"{who}, {form} through {via}: {got}, want {REFUSED}"
            env.server.ack(0)
            last = env.server.next_report(30, alive)
            assert last == {"who": "bridge", "ok": True, "value": None}, last
            wait_for(lambda: alive() and label() == "8", 5, what="the tray label after the bridge's call")
    print(f"ok: {len(CALLERS) * len(FORMS)} hand-made calls refused unread, the bridge still answers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
