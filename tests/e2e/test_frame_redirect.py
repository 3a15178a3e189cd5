#!/usr/bin/env python3
"""A page whose frames end up at file: addresses (by a server's 302, and directly) keeps running its
script: the frames are refused, nothing is handed to the browser, and the program stays up."""

import os
import sys
import time

from e2e_env import HERE, Env, program_argv, test_args, wait_for

FRAMES = 3  # the page adds this many frames (see pages/frames/app/index.html)


def main():
    args = test_args(__doc__)
    with Env("frames", os.path.join(HERE, "pages", "frames"), args.cert_dir, args.port) as env:
        env.launch(program_argv(args, f"https://localhost:{env.port}/app/#/desk"))

        def ticks():
            env.require_alive()
            return [int(t) for t in env.page_reports("tick")]

        wait_for(lambda: len(env.page_reports("added")) == FRAMES, 30,
                 what=f"the page to add its frames (reports: {env.page_reports('added')})")
        wait_for(lambda: any(p.startswith("/redirect?") for p in env.server_requests()), 10,
                 what="the frame's request for the redirect")
        last = max(ticks())
        # The page reports five times a second; a page whose script stopped falls silent.
        wait_for(lambda: max(ticks()) >= last + 10, 10,
                 what=f"the page's script to run on after its frames (last tick {max(ticks())}, was {last})")
        time.sleep(0.5)
        env.require_alive()
        assert env.opened_urls() == [], f"handed to the browser: {env.opened_urls()}"
    print("ok: the page ran on after its frames were led to file: addresses")
    return 0


if __name__ == "__main__":
    sys.exit(main())
