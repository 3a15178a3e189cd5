#!/usr/bin/env python3
"""The hot key after a keyboard change: switched to another layout while the program runs (the B key
moves to another key code), Super+Shift+B still brings the hidden window back, and the key that
gave B before no longer does."""

import os
import subprocess
import sys
import time

import x_client
from e2e_env import HERE, Env, program_argv, require_no_instance, test_args, wait_for


def main():
    args = test_args(__doc__)
    cls = args.window_class
    require_no_instance()
    with Env("hot-key-layout", os.path.join(HERE, "pages", "desk"), args.cert_dir, args.port) as env:
        env.launch(program_argv(args, f"https://localhost:{env.port}/app/#/desk"))
        win = env.wait_shown(cls)
        wait_for(lambda: env.require_alive() and env.page_reports("hash"), 30, what="the page to load")

        def keycode_of(keysym):
            return x_client.keycode_of(env.display, keysym)

        qwerty_b = keycode_of("b")
        subprocess.run(["setxkbmap", "-display", env.display, "-layout", "us", "-variant", "dvorak"], check=True,
                       timeout=10)
        dvorak_b = wait_for(lambda: (code := keycode_of("b")) != qwerty_b and code, 10, what="the new layout")

        env.close_window(win, cls)
        # The key that gave B: no longer the hot key.
        env.xdotool("keydown", "super+shift", "key", str(qwerty_b), "keyup", "super+shift")
        time.sleep(1)
        assert win not in env.visible_windows(cls), "the old key code still brings the window back"
        # Super+Shift+B where B is now (xdotool types by the current layout).
        env.xdotool("key", "super+shift+b")
        wait_for(lambda: env.require_alive() and win in env.visible_windows(cls), 10,
                 what=f"Super+Shift+B on the new layout (B on key {dvorak_b}, was {qwerty_b})")
    print("ok: the hot key follows a layout switch")
    return 0


if __name__ == "__main__":
    sys.exit(main())
