#!/usr/bin/env python3
"""The main window's keys under a window manager: the edit keys work in the page (undo and redo
where the page leaves them alone), Ctrl+M minimises, F11 toggles full screen, Ctrl+W hides the
window as its close button does, Ctrl+Q quits as the tray's Quit does (exit status 0, window state
written), and so does the key the tray shows beside Quit."""

import json
import os
import sys
import time

import tray_host
from e2e_env import HERE, SCREEN, Env, program_argv, require_no_instance, test_args, wait_for

BUNDLE_ID = "app.quelto.desktop.e2e"


def main():
    args = test_args(__doc__)
    cls = args.window_class
    require_no_instance()
    with Env("keys", os.path.join(HERE, "pages", "keys"), args.cert_dir, args.port) as env:
        env.start_window_manager()
        argv = program_argv(args, f"https://localhost:{env.port}/app/#/desk")
        state_file = os.path.join(env.xdg["XDG_CONFIG_HOME"], BUNDLE_ID, ".window-state.json")

        def start(loads):
            env.launch(argv)
            win = env.wait_shown(cls)
            wait_for(lambda: env.require_alive() and len(env.page_reports("loaded")) >= loads, 30,
                     what="the page to load")
            return win

        def key(win, *keys):
            env.xdotool("windowactivate", "--sync", win)
            env.xdotool("key", "--clearmodifiers", *keys)

        def texts():
            env.require_alive()
            return env.page_reports("text")

        def wait_text(value):
            wait_for(lambda: texts() and texts()[-1] == value, 10, what=f"the text {value!r} (reports: {texts()})")

        def quit_by(win, *keys):
            key(win, *keys)
            status = env.wait_exit(10)
            assert status == 0, f"{keys} ended the program with {status}"
            with open(state_file, encoding="utf-8") as f:
                saved = json.load(f)["main"]
            os.remove(state_file)
            return saved

        win = start(1)
        x, y, width, height = env.window_geometry(win)

        # Edit keys reach the page's text field.
        env.xdotool("windowactivate", "--sync", win)
        env.click(x + 100, y + 100)
        env.xdotool("type", "--delay", "50", "abc")
        wait_text("abc")
        key(win, "ctrl+a", "ctrl+c", "End", "ctrl+v")
        wait_text("abcabc")
        env.xdotool("type", "--delay", "50", "d")
        wait_text("abcabcd")
        key(win, "ctrl+z")
        wait_text("abcabc")
        key(win, "ctrl+shift+z")
        wait_text("abcabcd")
        key(win, "ctrl+a", "ctrl+x")
        wait_text("")

        # A page that handles Ctrl+Z itself gets it, and the engine undoes nothing.
        env.click(x + 100, y + 300)
        env.xdotool("type", "--delay", "50", "xy")
        wait_for(lambda: env.page_reports("own")[-1:] == ["xy"], 10, what=f"own: {env.page_reports('own')}")
        key(win, "ctrl+z")
        wait_for(lambda: env.page_reports("own-undo") == ["1"], 10, what="the page's own undo")
        time.sleep(0.5)
        assert env.page_reports("own") == ["x", "xy"], f"the engine undid too: {env.page_reports('own')}"

        # Ctrl+M: minimised; activating it brings it back.
        key(win, "ctrl+m")
        wait_for(lambda: env.require_alive() and "hidden" in env.window_state(win), 10,
                 what=f"the window minimised (state {env.window_state(win)})")
        env.xdotool("windowactivate", "--sync", win)
        wait_for(lambda: "hidden" not in env.window_state(win), 10, what="the window back")

        # F11: full screen and back.
        key(win, "F11")
        wait_for(lambda: "fullscreen" in env.window_state(win) and env.window_geometry(win)[2:] == SCREEN, 10,
                 what=f"full screen (state {env.window_state(win)}, geometry {env.window_geometry(win)})")
        key(win, "F11")
        wait_for(lambda: "fullscreen" not in env.window_state(win) and env.window_geometry(win)[2:] == (width, height),
                 10, what=f"full screen left (state {env.window_state(win)}, geometry {env.window_geometry(win)})")

        # Ctrl+W: the close request hides the window; the tray brings it back.
        key(win, "ctrl+w")
        wait_for(lambda: env.require_alive() and win not in env.visible_windows(cls), 10, what="the window hidden")
        assert env.window_exists(win), "Ctrl+W destroyed the window instead of hiding it"
        with tray_host.TrayClient(env.bus_address) as tray:
            tray.click(tray.wait_item(10, env.require_alive), "Open Quelto")
        wait_for(lambda: env.require_alive() and win in env.visible_windows(cls), 10, what="the window shown again")

        # Ctrl+Q: the exit event runs, so the window state is written.
        assert not os.path.exists(state_file), "a state file before any quit"
        saved = quit_by(win, "ctrl+q")
        assert (saved["width"], saved["height"]) == (width, height), saved

        # The key the tray shows beside Quit does the same.
        win = start(2)
        saved = quit_by(win, "super+q")
        assert (saved["width"], saved["height"]) == (width, height), saved
    print("ok: edit keys, Ctrl+M, F11, Ctrl+W, Ctrl+Q and the tray's Quit key")
    return 0


if __name__ == "__main__":
    sys.exit(main())
