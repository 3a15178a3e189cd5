#!/usr/bin/env python3
"""The page interface in the real program: the page at the service's origin finds the module groups
on window.__QUELTO__; a generated function whose command the grant table admits gets its answer
(the notification permission query), and generated functions of commands it does not admit are
refused with the bridge's text and have no effect (the window keeps its title).

The grant's origin names no port, so the page is served on 443; without the right to bind it the
test is skipped (exit status 77)."""

import json
import os
import sys

from e2e_env import HERE, Env, program_argv, require_no_instance, test_args, wait_for
from test_bridge import SOCKET, skip_without_443

GROUPS = ["core", "app", "dpi", "event", "image", "menu", "path", "tray", "webview", "webviewWindow", "window",
          "mocks", "globalShortcut", "notification", "opener", "process", "updater", "windowState"]


def main():
    args = test_args(__doc__)
    if (skip := skip_without_443()) is not None:
        return skip
    require_no_instance(SOCKET)
    with Env("interface", os.path.join(HERE, "pages", "interface"), args.cert_dir, 443) as env:
        env.launch(program_argv(args, "https://localhost/app/#/desk"))
        wait_for(lambda: env.require_alive() and env.page_reports("done"), 60, what="the page's reports")

        def reported(name):
            [value] = env.page_reports(name)
            return json.loads(value)

        assert reported("groups") == GROUPS, reported("groups")
        assert reported("granted") == {"ok": True, "value": True}, reported("granted")
        for name, command in (("setTitle", "plugin:window|set_title"),
                              ("getPending", "plugin:notification|get_pending")):
            want = {"ok": False, "error": f"Command {command} not allowed by ACL"}
            assert reported(name) == want, f"{name}: {reported(name)}"

        [window] = env.visible_windows(args.window_class)
        assert env.xdotool("getwindowname", window) == "Quelto", env.xdotool("getwindowname", window)
    print("ok: the generated functions reach the bridge; refused calls carry its text")
    return 0


if __name__ == "__main__":
    sys.exit(main())
