#!/usr/bin/env python3
"""The program shows the loopback start page in its main window: the page's colour is on screen.
The window's WM_CLASS is the bundle identifier, which the installed desktop entry names as its
StartupWMClass (docks match the window to its launcher), and the product's name, which window
switchers show; its icon comes in several sizes. The start-up trace points of the test build (which
bench/startup.py reads) come in the order start-up takes, the window's load requested before the
rest of setup and the first navigation decision after it."""

import os
import re
import subprocess
import sys

import x_client
from e2e_env import HERE, Env, count_colour, program_argv, test_args, wait_for

PAGE_COLOUR = (0x12, 0xC4, 0x56)
TRACE_ORDER = ["main", "builder configured", "context assembled", "app built", "gtk initialised",
               "web context ready", "setup started", "main window created", "setup done", "navigation decision"]


def trace_points(log_path):
    """The first time of each start-up trace point in the program's output, in ns."""
    points = {}
    with open(log_path, encoding="utf-8", errors="replace") as log:
        for line in log:
            fields = line.split(" ", 2)
            if len(fields) == 3 and fields[0] == "startup-trace":
                points.setdefault(fields[2].strip(), int(fields[1]))
    return points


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

        points = trace_points(os.path.join(env.tmp, "program.log"))
        assert list(points) == TRACE_ORDER, f"trace points {list(points)}"
        times = [points[name] for name in TRACE_ORDER]
        assert times == sorted(times), f"trace points out of order: {points}"
    print("ok: the start page is on screen; WM_CLASS names the bundle identifier and the product; icon sizes; "
          "start-up trace in order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
