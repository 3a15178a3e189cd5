#!/usr/bin/env python3
"""When the page's web process ends (here: killed by pid), the window loads the page again at the
address it was showing, and the bridge answers there; when it keeps ending, each reload waits
longer than the one before.

Runs the bridge build, whose page is served on 443: without the right to bind it the test is
skipped (exit status 77)."""

import os
import signal
import sys
import time

from e2e_env import HERE, Env, program_argv, require_no_instance, test_args, wait_for
from test_bridge import SOCKET, skip_without_443


def web_processes(parent):
    """Pids of the web processes the program started."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                head, _, tail = f.read().rpartition(")")
        except OSError:
            continue
        name = head.partition("(")[2]
        fields = tail.split()
        if fields[0] != "Z" and int(fields[1]) == parent and name.startswith("WebKitWebProces"):
            found.append(int(entry))
    return found


def main():
    args = test_args(__doc__)
    if (skip := skip_without_443()) is not None:
        return skip
    require_no_instance(SOCKET)
    with Env("recover", os.path.join(HERE, "pages", "recover"), args.cert_dir, 443) as env:
        env.launch(program_argv(args, "https://localhost/app/#/desk"))

        def loads():
            env.require_alive()
            return env.page_reports("load")

        def loaded(count):
            wait_for(lambda: len(env.page_reports("ready")) >= count, 30,
                     what=f"load {count} of the page (loads so far: {loads()})")
            bridge = env.page_reports("bridge")
            assert bridge[count - 1] == "ok", f"the bridge after load {count}: {bridge}"

        def kill_web_process():
            pids = wait_for(lambda: env.require_alive() and web_processes(env.program.pid), 10,
                            what="the web process")
            for pid in pids:
                os.kill(pid, signal.SIGKILL)
            return time.monotonic()

        loaded(1)
        assert loads() == ["#/desk"], loads()

        # Each kill comes as soon as the page is back: the reloads wait longer and longer.
        waits = []
        for count in (2, 3, 4):
            killed = kill_web_process()
            loaded(count)
            waits.append(time.monotonic() - killed)
        # The address the page had moved to is the one loaded again.
        assert loads() == ["#/desk", "#/kept", "#/kept", "#/kept"], loads()
        assert waits[0] < waits[1] < waits[2] and waits[2] >= 3.5, f"waits before the reloads: {waits}"
        env.require_alive()
    print(f"ok: the page came back after each end of its web process (waits {[round(w, 1) for w in waits]} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
