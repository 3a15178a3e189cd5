#!/usr/bin/env python3
"""Single instance: a second launch hands off to the running program and exits at once without a
window, and the first shows its hidden main window without reloading the page. Raw hand-offs from
a plain client work alike; invalid, oversized, idle and floods of connections are dropped without
harm. A socket file left by a killed instance is replaced at the next start, and an orderly quit
removes it."""

import os
import signal
import socket
import stat
import subprocess
import sys
import time

import tray_host
import x_client
from e2e_env import HERE, INSTANCE_SOCKET, TIME_SCALE, Env, program_argv, require_no_instance, test_args, wait_for

SOCKET = INSTANCE_SOCKET
IDLE_DEADLINE = 3.0  # the server drops a silent client after this many seconds
MAX_MESSAGE = 1024 * 1024


def talk(payload, timeout=10):
    """Connects, sends `payload`, ends the write side and returns once the server has closed."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect(SOCKET)
        try:
            s.sendall(payload)
            s.shutdown(socket.SHUT_WR)
            while s.recv(4096):
                pass
        except (BrokenPipeError, ConnectionResetError):
            pass  # the server stops reading an oversized message and closes


def socket_file():
    """(is a socket, permission bits) of the socket file."""
    info = os.lstat(SOCKET)
    return stat.S_ISSOCK(info.st_mode), stat.S_IMODE(info.st_mode)


def main():
    args = test_args(__doc__)
    cls = args.window_class
    require_no_instance()
    with Env("single-instance", os.path.join(HERE, "pages", "desk"), args.cert_dir, args.port) as env:
        argv = program_argv(args, f"https://localhost:{env.port}/app/#/desk")

        def start():
            loads = len(env.page_reports("hash"))
            env.launch(argv)
            win = env.wait_shown(cls)
            wait_for(lambda: env.require_alive() and os.path.exists(SOCKET), 10, what="the instance socket")
            assert socket_file() == (True, 0o600), f"socket file (is socket, mode): {socket_file()}, want 0600"
            # Loaded, so the web process has made its own X window already: any later window is news.
            wait_for(lambda: len(env.page_reports("hash")) > loads, 30, what="the page to load")
            return win

        def stays_hidden(win, what):
            # Everything sent so far has been read; give a wrongly accepted message time to show.
            time.sleep(1.0)
            env.require_alive()
            assert win not in env.visible_windows(cls), f"{what} showed the window"

        def second_launch_shows(win):
            env.close_window(win, cls)
            with x_client.NewWindowWatch(env.display) as watch:
                status, took = env.run_again(argv + ["--second"])
                assert status == 0, f"the second launch exited with {status}"
                assert took < 1.0 * TIME_SCALE, f"the second launch took {took:.2f} s"
                assert env.wait_shown(cls, 10) == win, "another window was shown"
                strangers = [hex(w) for w in watch.created() if x_client.client_of(w) != x_client.client_of(win)]
                assert not strangers, f"the second launch made windows {strangers}"
            return took

        win = start()

        # A second launch of the same program.
        took = second_launch_shows(win)
        print(f"second launch: exit 0 after {took:.2f} s, window shown again")
        assert env.server_requests().count("/app/") == 1, "the hand-off reloaded the page"
        assert env.page_reports("hash") == ["#/desk"], f"the hand-off changed the route: {env.page_reports('hash')}"

        # The same message from a plain client.
        env.close_window(win, cls)
        message = os.getcwd().encode() + b"\0\0" + b"\0".join(a.encode() for a in argv + ["--raw", "\u00e9"])
        subprocess.run(["socat", "-", f"UNIX-CONNECT:{SOCKET}"], input=message, check=True, timeout=10,
                       capture_output=True)
        assert env.wait_shown(cls, 10) == win

        # Hostile clients, with the window hidden: none of them may show it.
        env.close_window(win, cls)
        invalid = [
            b"\xff\xfe\x00\x00x",
            b"/home\0\0/usr/bin/quelto\0\xc3\x28",  # a well-formed hand-off but for one broken sequence
            b"\xed\xa0\x80",                          # an encoded surrogate
            b"\xc0\xaf",                              # an overlong "/"
            bytes(range(256)) + os.urandom(4096),
            b"a" * (MAX_MESSAGE + 1),                 # valid text, but too large
        ]
        for payload in invalid:
            talk(payload)
        flood = []
        for i in range(200):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(SOCKET)
            s.sendall(b"\xff flood %d" % i)
            flood.append(s)
        for s in flood:
            s.close()
        talk(b"\xff")  # one client is served at a time: once this one is, so is the flood
        stays_hidden(win, "an invalid or oversized message")

        # A client that connects and says nothing is dropped after the deadline; a launch meanwhile
        # still goes through.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as idle:
            idle.settimeout(IDLE_DEADLINE + 5)
            idle.connect(SOCKET)
            opened = time.monotonic()
            status, took = env.run_again(argv)
            assert status == 0 and took < 1.0 * TIME_SCALE, f"a launch beside an idle client: exit {status} after {took:.2f} s"
            assert idle.recv(1) == b"", "the server wrote to the idle client"
            held = time.monotonic() - opened
        assert IDLE_DEADLINE - 0.5 <= held <= IDLE_DEADLINE + 2, f"the idle client was dropped after {held:.2f} s"
        assert env.wait_shown(cls, IDLE_DEADLINE + 5) == win
        print(f"idle client dropped after {held:.2f} s")

        # After all that, the usual hand-off still works.
        second_launch_shows(win)

        # A killed instance leaves its socket file behind; the next start replaces it.
        os.kill(env.program.pid, signal.SIGKILL)
        env.wait_exit(10)
        assert os.path.lexists(SOCKET), "the killed instance's socket file is gone"
        try:
            talk(b"")
            raise AssertionError("something still answers on the killed instance's socket")
        except ConnectionRefusedError:
            pass
        win = start()
        second_launch_shows(win)

        # An orderly quit takes the socket file away.
        with tray_host.TrayClient(env.bus_address) as tray:
            tray.click(tray.wait_item(10, env.require_alive), "Quit Quelto")
        assert env.wait_exit(10) == 0, f"quit ended with {env.program.returncode}"
        assert not os.path.lexists(SOCKET), "the socket file outlived an orderly quit"
    print("ok: single instance")
    return 0


if __name__ == "__main__":
    sys.exit(main())
