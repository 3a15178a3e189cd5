#!/usr/bin/env python3
"""Where the window stands under a window manager (xfwm4): a first run fits the screen's work area;
hidden and shown again, the window comes back where it was; started maximised, un-maximising gives
the saved size at the saved place, and a maximised session leaves the saved normal size alone."""

import json
import os
import subprocess
import sys

from e2e_env import HERE, SCREEN, Env, program_argv, require_no_instance, test_args, wait_for

BUNDLE_ID = "app.quelto.desktop.e2e"
NEAR = 6  # pixels a window manager may shift a position by (xfwm4: its 5-pixel border)


def saved_maximized(width, height, x, y):
    """A state file as a maximised session leaves it: the normal size, and the normal place in
    prev_x/prev_y (maximising moved the window to the corner)."""
    return {"main": {"width": width, "height": height, "x": 0, "y": 0, "prev_x": x, "prev_y": y,
                     "maximized": True, "visible": True, "decorated": True, "fullscreen": False}}


def main():
    args = test_args(__doc__)
    cls = args.window_class
    require_no_instance()
    with Env("place", os.path.join(HERE, "pages", "desk"), args.cert_dir, args.port) as env:
        env.start_window_manager()
        argv = program_argv(args, f"https://localhost:{env.port}/app/#/desk")
        state_file = os.path.join(env.xdg["XDG_CONFIG_HOME"], BUNDLE_ID, ".window-state.json")

        def client(win):
            """(x, y, width, height) of the window's content on the screen. xdotool counts the frame
            twice in the position of a reparented window; xwininfo does not."""
            out = subprocess.run(["xwininfo", "-id", str(win)], capture_output=True, text=True, timeout=10,
                                 env=env.env()).stdout
            values = dict(line.strip().split(": ", 1) for line in out.splitlines() if ": " in line)
            return tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))

        def frame(win):
            """(x, y, width, height) of the window with the window manager's frame around it."""
            x, y, width, height = client(win)
            left, right, top, bottom = env.frame_extents(win)
            return x - left, y - top, width + left + right, height + top + bottom

        def settled(win):
            """The window's frame once two looks a moment apart agree."""
            def same():
                first = frame(win)
                env.xdotool("sleep", "0.3")
                return first if frame(win) == first else None
            return wait_for(same, 10, what="the window to stand still")

        def quit_by_key(win):
            env.xdotool("windowactivate", "--sync", win)
            env.xdotool("key", "--clearmodifiers", "ctrl+q")
            assert env.wait_exit(10) == 0

        # First run, nothing saved: the default 1180 x 820 is taller than the 1280 x 800 screen.
        env.launch(argv)
        win = env.wait_shown(cls)
        x, y, width, height = settled(win)
        assert x >= 0 and y >= 0 and x + width <= SCREEN[0] and y + height <= SCREEN[1], \
            f"the first window's frame {(x, y, width, height)} is off the {SCREEN} screen"
        assert client(win)[2] == 1180, "the default width, which fits, was changed"

        # Hidden and brought back by a second launch: where it was, not where a new window goes.
        env.xdotool("windowmove", "--sync", win, 300, 200)
        before = settled(win)
        env.close_window(win, cls)
        status, _ = env.run_again(argv)
        assert status == 0, f"the second launch ended with {status}"
        win = env.wait_shown(cls)
        after = settled(win)
        assert all(abs(a - b) <= NEAR for a, b in zip(before, after)), \
            f"hidden at {before}, shown again at {after}"
        quit_by_key(win)

        # Started maximised from a saved 800 x 560 at (120, 90): un-maximised, it is that again.
        for run in ("un-maximise", "quit maximised"):
            with open(state_file, "w", encoding="utf-8") as f:
                json.dump(saved_maximized(800, 560, 120, 90), f, indent=2)
            env.launch(argv)
            win = env.wait_shown(cls)
            wait_for(lambda: {"maximized_vert", "maximized_horz"} <= env.window_state(win), 10,
                     what=f"the window maximised ({env.window_state(win)})")
            if run == "quit maximised":
                env.xdotool("sleep", "1")  # the window manager's configure events are in
                quit_by_key(win)
                with open(state_file, encoding="utf-8") as f:
                    saved = json.load(f)["main"]
                assert (saved["width"], saved["height"], saved["prev_x"], saved["prev_y"], saved["maximized"]) == \
                    (800, 560, 120, 90, True), f"a maximised session changed the saved normal state: {saved}"
                break
            env.xdotool("windowactivate", "--sync", win)
            env.xdotool("key", "--clearmodifiers", "alt+F10")
            wait_for(lambda: not {"maximized_vert", "maximized_horz"} & env.window_state(win), 10,
                     what=f"the window un-maximised ({env.window_state(win)})")
            x, y, _, _ = settled(win)
            _, _, width, height = client(win)
            assert (width, height) == (800, 560), f"un-maximised to {width} x {height}, saved 800 x 560"
            assert abs(x - 120) <= NEAR and abs(y - 90) <= NEAR, f"un-maximised at {(x, y)}, saved (120, 90)"
            quit_by_key(win)
    print("ok: first window fits, hide and show keep the place, un-maximise gives the saved size")
    return 0


if __name__ == "__main__":
    sys.exit(main())
