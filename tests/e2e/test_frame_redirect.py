#!/usr/bin/env python3
"""A frame led to a file: address (by a server's 302, and directly) must not stop the page for good.
The engine ends the page's web process when a frame is redirected to file:, before any navigation
decision is asked; the window then loads the page again at the address it showed, and its script
runs on. Nothing is handed to the browser and the program stays up."""

import os
import sys
import urllib.parse

from e2e_env import HERE, Env, program_argv, test_args, wait_for


def main():
    args = test_args(__doc__)
    with Env("frames", os.path.join(HERE, "pages", "frames"), args.cert_dir, args.port) as env:
        env.launch(program_argv(args, f"https://localhost:{env.port}/app/#/desk"))

        def requests():
            env.require_alive()
            return env.server_requests()

        wait_for(lambda: any(p.startswith("/redirect?") for p in requests()), 30,
                 what="the frame's request for the redirect")

        def ticks_of_last_load():
            """Ticks reported since the page was last requested, once it was requested twice."""
            paths = requests()
            loads = [i for i, p in enumerate(paths) if p == "/app/"]
            if len(loads) < 2:
                return []
            return [p for p in paths[loads[-1]:] if urllib.parse.urlsplit(p).query.startswith("tick=")]

        # The page reports five times a second; a page whose script stopped falls silent.
        wait_for(lambda: len(ticks_of_last_load()) >= 10, 20,
                 what=f"the page to load again and run on (requests: {requests()[-12:]})")
        env.require_alive()
        assert env.opened_urls() == [], f"handed to the browser: {env.opened_urls()}"
    print("ok: the page ran on after its frames were led to file: addresses")
    return 0


if __name__ == "__main__":
    sys.exit(main())
