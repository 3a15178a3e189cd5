#!/usr/bin/env python3
"""Window state: size and position are written when the user quits from the tray and come back at
the next start; a program ended by a signal (no exit event) leaves the file as it was."""

import contextlib
import json
import os
import signal
import subprocess
import sys
import time

import tray_host
from e2e_env import HERE, Env, program_argv, require_no_instance, test_args, wait_for

BUNDLE_ID = "app.quelto.desktop.e2e"
QUIT = "Quit Quelto"


def state_text(width, height, x, y, prev_x, prev_y):
    """The file as the program writes it: members in this order, two-space indent."""
    entry = {"width": width, "height": height, "x": x, "y": y, "prev_x": prev_x, "prev_y": prev_y,
             "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
    return json.dumps({"main": entry}, indent=2)


@contextlib.contextmanager
def busy_cores(extra=4):
    """Every core busy, and a few processes more waiting for one."""
    spinners = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range((os.cpu_count() or 1) + extra)]
    try:
        yield
    finally:
        for spinner in spinners:
            spinner.kill()
            spinner.wait()


def main():
    args = test_args(__doc__)
    cls = args.window_class
    require_no_instance()
    with Env("window-state", os.path.join(HERE, "pages", "desk"), args.cert_dir, args.port) as env:
        argv = program_argv(args, f"https://localhost:{env.port}/app/#/desk")
        state_file = os.path.join(env.xdg["XDG_CONFIG_HOME"], BUNDLE_ID, ".window-state.json")

        def read_state():
            with open(state_file, "rb") as f:
                return f.read()

        def start():
            env.launch(argv)
            win = env.wait_shown(cls)
            tray = tray_host.TrayClient(env.bus_address)
            return win, tray, tray.wait_item(10, env.require_alive)

        def place(win, x, y, width, height):
            # No window manager: the X server does as asked, and GTK hears of it in configure events.
            env.xdotool("windowmove", "--sync", win, x, y)
            env.xdotool("windowsize", "--sync", win, width, height)
            wait_for(lambda: env.window_geometry(win) == (x, y, width, height), 10,
                     what=f"the window at {(x, y, width, height)} (is {env.window_geometry(win)})")

        def quit(tray, item):
            tray.click(item, QUIT)
            tray.close()
            status = env.wait_exit(10)
            assert status == 0, f"quitting from the tray ended with {status}"

        # First run: nothing saved yet; move, resize, quit.
        win, tray, item = start()
        assert not os.path.exists(state_file), "a state file before any quit"
        opened_x, opened_y, _, _ = env.window_geometry(win)
        place(win, 100, 60, 900, 600)
        quit(tray, item)
        saved = read_state()
        expected = state_text(900, 600, 100, 60, opened_x, opened_y)
        assert saved.decode() == expected, f"state file:\n{saved.decode()}\nwant:\n{expected}"

        # Second run: the saved geometry comes back, exactly (nothing here moves windows but us).
        win, tray, item = start()
        wait_for(lambda: env.window_geometry(win) == (100, 60, 900, 600), 10,
                 what=f"the saved geometry (window is {env.window_geometry(win)})")
        assert read_state() == saved, "the state file changed at start"

        # Killed after a move: no exit event, so no save; the next start has the quit's geometry.
        for sig in (signal.SIGTERM, signal.SIGKILL):
            place(win, 300 + sig, 150, 760, 540)
            # A round trip to the main loop: the configure events are in by the time it answers.
            tray.menu_entries(item)
            tray.close()
            os.kill(env.program.pid, sig)
            env.wait_exit(10)
            assert read_state() == saved, f"the state file changed on {signal.Signals(sig).name}"
            win, tray, item = start()
            wait_for(lambda: env.window_geometry(win) == (100, 60, 900, 600), 10,
                     what=f"the geometry of the last quit after {signal.Signals(sig).name} "
                          f"(window is {env.window_geometry(win)})")
        quit(tray, item)

        # Restoring moves the window, but that move is not the user's: a start and a quit without
        # touching the window give back the file as it was, `prev_x`/`prev_y` included.
        placed = state_text(900, 600, 100, 60, 5, 7)
        with open(state_file, "w", encoding="utf-8") as f:
            f.write(placed)
        win, tray, item = start()
        wait_for(lambda: env.window_geometry(win) == (100, 60, 900, 600), 10,
                 what=f"the written geometry (window is {env.window_geometry(win)})")
        tray.menu_entries(item)  # the configure events of the restore are in by the time it answers
        quit(tray, item)
        assert read_state().decode() == placed, f"after a start and quit:\n{read_state().decode()}\nwant:\n{placed}"

        # The same under a window manager, which reparents the window and answers the restore's move
        # with configure events of its own, first at a place of its own choosing: on a loaded
        # machine those come late. A few rounds with every core busy.
        env.start_window_manager()
        with busy_cores():
            for round_ in range(3):
                win, tray, item = start()
                time.sleep(1)  # the window manager's configure events are in by now
                quit(tray, item)
                assert read_state().decode() == placed, \
                    f"round {round_} under a window manager and load:\n{read_state().decode()}\nwant:\n{placed}"
    print("ok: window state saved on quit only, and restored")
    return 0


if __name__ == "__main__":
    sys.exit(main())
