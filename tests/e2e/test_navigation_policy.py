#!/usr/bin/env python3
"""Navigation policy in the real web view: a refused top-level navigation and a refused iframe
are cancelled and handed to the default browser; a target=_blank link and window.open land in
the default browser too, and no new window appears."""

import os
import sys
import time

from e2e_env import HERE, Env, count_colour, program_argv, test_args, wait_for

KEPT_COLOUR = (0xC4, 0x12, 0x56)   # the page's top strip once it outlived its navigation attempt
BLANK_COLOUR = (0x20, 0x40, 0xC0)  # left half: target=_blank link
OPEN_COLOUR = (0xC0, 0xA0, 0x20)   # right half: window.open


def main():
    args = test_args(__doc__)
    with Env("policy", os.path.join(HERE, "pages", "policy"), args.cert_dir, args.port) as env:
        env.launch(program_argv(args, f"https://localhost:{env.port}/app/#/desk"))
        wait_for(lambda: env.require_alive() and "/app/" in env.server_requests(), 30,
                 what="the start page request")

        def window():
            env.require_alive()
            windows = env.visible_windows(args.window_class)
            return windows[0] if len(windows) == 1 else None

        win = wait_for(window, 30, what="the main window")
        x, y, width, height = env.window_geometry(win)

        def page_kept():
            image = env.screenshot()
            return count_colour(image, KEPT_COLOUR) >= 0.8 * 80 * width and \
                count_colour(image, BLANK_COLOUR) > 0 and count_colour(image, OPEN_COLOUR) > 0

        wait_for(page_kept, 30, interval=0.5, what="the page to outlive its refused navigation")
        refused = ["https://example.org/e2e-frame", "https://example.org/e2e-top"]
        wait_for(lambda: all(u in env.opened_urls() for u in refused), 15,
                 what=f"{refused} in the browser (got {env.opened_urls()})")

        # Real clicks: the engine lets a page open windows only on a user gesture.
        env.click(x + width // 4, y + height // 2)
        wait_for(lambda: "https://example.org/e2e-blank" in env.opened_urls(), 15,
                 what=f"the target=_blank address in the browser (got {env.opened_urls()})")
        env.click(x + 3 * width // 4, y + height // 2)
        wait_for(lambda: "https://example.org/e2e-open" in env.opened_urls(), 15,
                 what=f"the window.open address in the browser (got {env.opened_urls()})")

        time.sleep(1)  # a stray second window or a late hand-over would show by now
        env.require_alive()
        windows = env.visible_windows(args.window_class)
        assert len(windows) == 1, f"expected only the main window, found {len(windows)}"
        expected = refused + ["https://example.org/e2e-blank", "https://example.org/e2e-open"]
        assert sorted(env.opened_urls()) == sorted(expected), f"each address handed over once: {env.opened_urls()}"
        assert page_kept(), "the page changed after the clicks"
        env.save_screenshot("after-clicks.png")
    print("ok: refused navigations and new windows went to the default browser")
    return 0


if __name__ == "__main__":
    sys.exit(main())
