#!/usr/bin/env python3
"""Started while the service is unreachable, the window loads the page by itself once the server is
back: after a wait that doubles while loads keep failing, and at once when the network changes. A
page that answers with an HTTP error status is a page: it is loaded once, not retried; F5 and
Ctrl+R load it again."""

import os
import subprocess
import sys
import time

from e2e_env import HERE, Env, program_argv, require_no_instance, test_args, wait_for


def main():
    args = test_args(__doc__)
    cls = args.window_class
    require_no_instance()
    with Env("offline", os.path.join(HERE, "pages", "desk"), args.cert_dir, args.port, serve=False) as env:
        env.start_window_manager()
        argv = program_argv(args, f"https://localhost:{env.port}/app/#/desk")

        def loaded(count, timeout, what):
            wait_for(lambda: env.require_alive() and len(env.page_reports("hash")) >= count, timeout, what=what)

        # The server comes back 2 s after the start: the retry at 3 s (1 s, then 2 s later) finds it.
        env.launch(argv)
        env.wait_shown(cls)
        time.sleep(2)
        env.start_server()
        loaded(1, 10, "the page once the server is back, with no key or click")
        env.program.terminate()
        env.wait_exit(10)
        env.stop_server()

        # Failed loads at about 0, 1, 3 and 7 s; the next waits until 15 s. The network changes at 9 s.
        started = time.monotonic()
        env.launch(argv)
        env.wait_shown(cls)
        time.sleep(max(0.0, started + 9 - time.monotonic()))
        env.start_server()
        subprocess.run(["ip", "route", "add", "10.77.0.0/24", "dev", "lo"], check=True)
        loaded(2, max(0.5, started + 14 - time.monotonic()),
               "the page as soon as the network changed (the next timed retry is at 15 s)")
        env.program.terminate()
        env.wait_exit(10)
        env.stop_server()

        # 404 for the start address: loaded once and left alone; the reload keys load it again.
        env.pages = os.path.join(HERE, "pages", "empty")
        env.start_server()
        earlier = len(env.server_requests())
        env.launch(argv)
        win = env.wait_shown(cls)

        def app_requests():
            return [p for p in env.server_requests()[earlier:] if p.startswith("/app/")]

        wait_for(lambda: env.require_alive() and app_requests(), 30, what="the request for the start address")
        time.sleep(4)
        assert len(app_requests()) == 1, f"an error status was retried: {app_requests()}"
        for count, key in ((2, "F5"), (3, "ctrl+r")):
            env.xdotool("windowactivate", "--sync", win)
            env.xdotool("key", "--clearmodifiers", key)
            wait_for(lambda: env.require_alive() and len(app_requests()) >= count, 10,
                     what=f"{key} to load the page again ({app_requests()})")
    print("ok: an offline start recovers by itself; error pages are not retried; F5 and Ctrl+R reload")
    return 0


if __name__ == "__main__":
    sys.exit(main())
