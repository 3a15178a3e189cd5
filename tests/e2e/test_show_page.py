#!/usr/bin/env python3
"""The program shows the loopback start page in its main window: the page's colour is on screen.
The window's WM_CLASS is the bundle identifier, which the installed desktop entry names as its
StartupWMClass (docks match the window to its launcher), and the product's name, which window
switchers show; its icon comes in several sizes."""

import os
import re
import subprocess
import sys

import x_client
from e2e_env import HERE, Env, count_colour, program_argv, test_args, wait_for

PAGE_COLOUR = (0x12, 0xC4, 0x56)


def main():
    args = test_args(__doc__)
    with Env("show", os.path.join(HERE, "pages", "show"), args.cert_dir, args.port) as env:
        env.launch(program_argv(args, f"https://localhost:{env.port}/app/#/desk"))
        wait_for(lambda: env.require_alive() and "/app/" in env.server_requests(), 30,
                 what="the start page request")

        def page_on_screen():
            env.require_alive()
            windows = env.visible_windows(args.window_class)
            if len(windows) != 1:
                return None
            _, _, width, height = env.window_geometry(windows[0])
            # Most of the window is the page's colour: the page is shown, not an error page.
            return count_colour(env.screenshot(), PAGE_COLOUR) >= 0.8 * width * height

        wait_for(page_on_screen, 30, interval=0.5, what="the page's colour on screen")
        env.save_screenshot("shown.png")

        [window] = env.visible_windows(args.window_class)
        wm_class = x_client.class_hint(env.display, window)
        assert wm_class == (args.window_class, "Quelto"), f"WM_CLASS {wm_class}"
        icons = subprocess.run(["xprop", "-id", window, "_NET_WM_ICON"], capture_output=True, text=True, timeout=20,
                               env=env.env()).stdout
        sizes = re.findall(r"Icon \((\d+) x (\d+)\)", icons)
        assert sizes == [("32", "32"), ("64", "64"), ("128", "128")], f"window icon sizes {sizes}"
    print("ok: the start page is on screen; WM_CLASS names the bundle identifier and the product; icon sizes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
