"""Environment for end-to-end tests of the real program under X.

Gives a test a private X server (Xvfb), a private session bus the test can join, a temp HOME
with XDG folders, a fake default browser that records every address handed to it, and the
loopback HTTPS server with a fresh test certificate. Standard library only.
"""

import contextlib
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import https_server  # noqa: E402
import x_client  # noqa: E402

SCREEN = (1280, 800)
# Time budgets are set for the optimised build; a sanitizer build's test preset scales them.
TIME_SCALE = float(os.environ.get("QUELTO_E2E_TIME_SCALE", "1"))
# Where the e2e build (bundle id app.quelto.desktop.e2e) listens for later launches.
INSTANCE_SOCKET = "/tmp/app_quelto_desktop_e2e_si.sock"


def wait_for(predicate, timeout, interval=0.1, what="condition"):
    """Polls `predicate` until it gives a true value, which is returned; fails after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def _stop(process, grace=3.0):
    """Ends a process started in its own session, with everything it started; also what is left
    of the session when the leader itself has ended (web processes of a killed program, say), so
    nothing writes into the test's files after it is over."""
    if process is None:
        return

    def running():
        return process.poll() is None or _group_alive(process.pid)

    for sig in (signal.SIGTERM, signal.SIGKILL):
        if not running():
            return
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, sig)
        deadline = time.monotonic() + grace
        while running() and time.monotonic() < deadline:
            time.sleep(0.05)


def _group_alive(pgid):
    """True while a process of the group runs (zombies do not count)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[2]) == pgid:
            return True
    return False


class Env:
    """`with Env(...) as env:` sets everything up; leaving it stops all processes it started."""

    def __init__(self, name, pages, cert_dir, port=0, keep=False, serve=True):
        self.name = name
        self.serve = serve
        self.pages = pages
        self.cert_dir = cert_dir
        self.port = port
        self.keep = keep or os.environ.get("QUELTO_E2E_KEEP") == "1"
        self.processes = []
        self.program = None
        self.launched = []
        self.display = None
        self.bus_address = None

    # ---- set-up and tear-down

    def __enter__(self):
        self.tmp = tempfile.mkdtemp(prefix=f"quelto-e2e-{self.name}-")
        self.home = self._dir("home")
        self.xdg = {
            "XDG_CONFIG_HOME": self._dir("home/.config"),
            "XDG_DATA_HOME": self._dir("home/.local/share"),
            "XDG_CACHE_HOME": self._dir("home/.cache"),
            "XDG_STATE_HOME": self._dir("home/.local/state"),
            "XDG_RUNTIME_DIR": self._dir("runtime"),
        }
        os.chmod(self.xdg["XDG_RUNTIME_DIR"], 0o700)
        self.opened_file = os.path.join(self.tmp, "opened-urls.txt")
        self.server_log = os.path.join(self.tmp, "server.log")
        try:
            self._install_fake_browser()
            self.cert, self.key = https_server.make_cert(self.cert_dir)
            self._start_xvfb()
            self._start_bus()
            if self.serve:
                self._start_server()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        for process in self.launched:
            _stop(process)
        for process in reversed(self.processes):
            _stop(process)
        if exc_type is not None:
            self._dump_logs()
        if self.keep or exc_type is not None:
            print(f"[e2e] files kept in {self.tmp}", file=sys.stderr)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    def _dir(self, relative):
        path = os.path.join(self.tmp, relative)
        os.makedirs(path, exist_ok=True)
        return path

    def _dump_logs(self):
        for name in ("program.log", "server.log", "xvfb.log", "bus.log", "wm.log"):
            path = os.path.join(self.tmp, name)
            if os.path.exists(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()[-6000:]
                print(f"----- {name}\n{text}", file=sys.stderr)

    def _install_fake_browser(self):
        """A desktop entry that is the default for web and mail addresses and only writes them down."""
        script = os.path.join(self._dir("bin"), "fake-browser")
        with open(script, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\n# Records the address it was asked to open.\n")
            f.write(f"printf '%s\\n' \"$1\" >> {shlex.quote(self.opened_file)}\n")
        os.chmod(script, 0o755)
        apps = self._dir("home/.local/share/applications")
        with open(os.path.join(apps, "quelto-test-browser.desktop"), "w", encoding="utf-8") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test Browser\nNoDisplay=true\n"
                    f"Exec={script} %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n")
        handlers = "".join(f"x-scheme-handler/{s}=quelto-test-browser.desktop\n" for s in ("http", "https", "mailto"))
        with open(os.path.join(self.xdg["XDG_CONFIG_HOME"], "mimeapps.list"), "w", encoding="utf-8") as f:
            f.write("[Default Applications]\n" + handlers + "\n[Added Associations]\n" + handlers)

    def _spawn(self, argv, log_name, env=None):
        log = open(os.path.join(self.tmp, log_name), "ab")
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                   env=env, start_new_session=True)
        log.close()
        return process

    def _start_xvfb(self):
        # -displayfd picks a free display number itself, so parallel runs never race for one.
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.tmp, "xvfb.log"), "ab")
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                                 "-nolisten", "tcp", "-noreset"],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                pass_fds=(write_end,), start_new_session=True)
        log.close()
        os.close(write_end)
        self.processes.append(xvfb)
        self.display = ":" + _read_line(read_end, "Xvfb did not start")

    def _start_bus(self):
        """A session bus of the test's own: the program and the test (as a tray host) meet on it."""
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.tmp, "bus.log"), "ab")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                f"--address=unix:dir={self.xdg['XDG_RUNTIME_DIR']}", f"--print-address={write_end}"],
                               stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=self.env(),
                               pass_fds=(write_end,), start_new_session=True)
        log.close()
        os.close(write_end)
        self.processes.append(bus)
        self.bus_address = _read_line(read_end, "the session bus did not start")

    def start_server(self):
        """Starts the server of an environment made with serve=False, or again after `stop_server`."""
        self._start_server()

    def stop_server(self):
        _stop(self.server_process)
        self.processes.remove(self.server_process)
        os.remove(os.path.join(self.tmp, "port"))

    def _start_server(self):
        port_file = os.path.join(self.tmp, "port")
        server = self._spawn([sys.executable, os.path.join(HERE, "https_server.py"), "--root", self.pages,
                              "--cert", self.cert, "--key", self.key, "--port", str(self.port),
                              "--port-file", port_file, "--log", self.server_log], "server.out")
        self.processes.append(server)
        self.server_process = server

        def ready():
            if server.poll() is not None:
                raise RuntimeError(f"the HTTPS server ended (port {self.port} taken?)")
            return os.path.exists(port_file)

        wait_for(ready, 10, what="the HTTPS server")
        with open(port_file, encoding="utf-8") as f:
            self.port = int(f.read())

    def start_window_manager(self, timeout=15):
        """Runs xfwm4 on the test's display (no compositor), as on a user's desktop: it reparents
        and places windows, and carries out minimise and full-screen requests."""
        wm = self._spawn(["xfwm4", "--compositor=off", "--sm-client-disable"], "wm.log", self.env())
        self.processes.append(wm)

        def managing():
            if wm.poll() is not None:
                raise RuntimeError("the window manager ended")
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True,
                                 timeout=10, env=self.env()).stdout
            return "window id" in out

        wait_for(managing, timeout, what="the window manager")

    def window_state(self, window_id):
        """The window's _NET_WM_STATE atoms as the window manager set them (names, lower case,
        without the prefix)."""
        out = subprocess.run(["xprop", "-id", str(window_id), "_NET_WM_STATE"], capture_output=True, text=True,
                             timeout=10, env=self.env()).stdout
        _, _, atoms = out.partition("=")
        return {a.strip().removeprefix("_NET_WM_STATE_").lower() for a in atoms.split(",") if a.strip()}

    def frame_extents(self, window_id):
        """(left, right, top, bottom) of the frame the window manager drew around the window."""
        out = subprocess.run(["xprop", "-id", str(window_id), "_NET_FRAME_EXTENTS"], capture_output=True, text=True,
                             timeout=10, env=self.env()).stdout
        _, _, values = out.partition("=")
        parts = [int(v) for v in values.split(",") if v.strip()]
        return tuple(parts) if len(parts) == 4 else (0, 0, 0, 0)

    # ---- the program

    def env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "GDK_", "GTK_", "WEBKIT_"))}
        env.update(self.xdg)
        env.update(HOME=self.home, DISPLAY=self.display, GDK_BACKEND="x11", LANG="C.UTF-8", LC_ALL="C.UTF-8",
                   XDG_DATA_DIRS="/usr/local/share:/usr/share", XDG_CONFIG_DIRS="/etc/xdg", NO_AT_BRIDGE="1")
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        env.pop("XAUTHORITY", None)
        return env

    def launch(self, argv):
        """Starts the program on the test's session bus; its output goes to program.log. The
        process is the program itself, so signals and the exit status are its own."""
        self.program = self._spawn(list(argv), "program.log", self.env())
        self.launched.append(self.program)
        return self.program

    def run_again(self, argv, timeout=10):
        """Runs the program once more in the same environment and waits for it:
        (exit status, seconds it took). Its output goes to program.log too."""
        with open(os.path.join(self.tmp, "program.log"), "ab") as log:
            start = time.monotonic()
            process = subprocess.Popen(list(argv), stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                       env=self.env(), start_new_session=True)
        try:
            status = process.wait(timeout)
        except subprocess.TimeoutExpired:
            _stop(process)
            raise AssertionError(f"the second launch still ran after {timeout} s")
        return status, time.monotonic() - start

    def wait_exit(self, timeout):
        """The program's exit status once it has ended; fails if it runs on past `timeout`."""
        try:
            return self.program.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program still ran {timeout} s later") from None

    def program_alive(self):
        return self.program is not None and self.program.poll() is None

    def require_alive(self):
        """Fails at once when the program has ended, rather than at the end of a wait."""
        if not self.program_alive():
            raise AssertionError(f"the program ended (exit status {self.program and self.program.returncode})")
        return True

    # ---- what a test observes

    def opened_urls(self):
        """Addresses handed to the default browser, in order."""
        if not os.path.exists(self.opened_file):
            return []
        with open(self.opened_file, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f if line.strip()]

    def server_requests(self):
        if not os.path.exists(self.server_log):
            return []
        with open(self.server_log, encoding="utf-8") as f:
            return [line.split()[1] for line in f if line.strip()]

    def page_reports(self, key):
        """Values a test page sent as /report?<key>=<value>, in order."""
        out = []
        for path in self.server_requests():
            parsed = urllib.parse.urlsplit(path)
            if parsed.path == "/report":
                out += urllib.parse.parse_qs(parsed.query, keep_blank_values=True).get(key, [])
        return out

    def screenshot(self):
        """The whole screen as (width, height, RGB bytes)."""
        out = subprocess.run(["import", "-display", self.display, "-window", "root", "-depth", "8", "ppm:-"],
                             check=True, capture_output=True, timeout=20, env=self.env()).stdout
        return parse_ppm(out)

    def save_screenshot(self, name):
        path = os.path.join(self.tmp, name)
        subprocess.run(["import", "-display", self.display, "-window", "root", path], check=False, timeout=20,
                       env=self.env())
        return path

    def xdotool(self, *args):
        result = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True, timeout=20,
                                env=self.env())
        return result.stdout.strip() if result.returncode == 0 else ""

    def visible_windows(self, class_name):
        """Ids of the visible top-level windows whose WM_CLASS instance part matches `class_name`."""
        return self.xdotool("search", "--onlyvisible", "--classname", class_name).split()

    def window_geometry(self, window_id):
        """(x, y, width, height) of a window on the screen."""
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", window_id).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value)
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def click(self, x, y):
        self.xdotool("mousemove", "--sync", x, y, "click", "1")

    def wait_shown(self, class_name, timeout=30):
        """The id of the program's only visible window, once there is one; fails on two or more."""
        def shown():
            self.require_alive()
            windows = self.visible_windows(class_name)
            assert len(windows) <= 1, f"more than one visible window: {windows}"
            return windows[0] if windows else None
        return wait_for(shown, timeout, what="the main window to be shown")

    def close_window(self, window_id, class_name, timeout=10):
        """Presses the close button as a window manager would, and waits until the window is unmapped;
        the window must still exist (hidden, not destroyed)."""
        x_client.send_delete_window(self.display, window_id)
        wait_for(lambda: self.require_alive() and window_id not in self.visible_windows(class_name), timeout,
                 what="the window to be hidden")
        assert self.window_exists(window_id), "closing destroyed the window instead of hiding it"

    def window_exists(self, window_id):
        """True while the X window exists, mapped or not."""
        return subprocess.run(["xdotool", "getwindowname", str(window_id)], capture_output=True, timeout=20,
                              env=self.env()).returncode == 0


def listening_on(socket_path):
    """True when some process listens on the unix socket at `socket_path` (read from /proc, so
    nobody is disturbed by a connection)."""
    accepting = 0x10000  # __SO_ACCEPTCON
    with open("/proc/net/unix", encoding="utf-8", errors="replace") as f:
        next(f)
        for line in f:
            fields = line.split()
            if len(fields) >= 8 and fields[7] == socket_path and int(fields[3], 16) & accepting:
                return True
    return False


def require_no_instance(socket_path=INSTANCE_SOCKET):
    """Fails at once when another copy of the program (another test run, a benchmark) serves the
    socket: every launch here would hand off to it and end."""
    if listening_on(socket_path):
        raise AssertionError(f"another instance of the program serves {socket_path}; stop it first")


def _read_line(fd, failure):
    """One line a child wrote to the pipe `fd` once it was ready."""
    data = b""
    with os.fdopen(fd, "rb") as pipe:
        while not data.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                raise RuntimeError(failure)
            data += chunk
    return data.decode().strip()


def parse_ppm(data):
    """Binary PPM (P6, 8-bit) to (width, height, RGB bytes)."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError("not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + width * height * 3]
    return width, height, pixels


def count_colour(image, rgb, tolerance=8):
    """How many pixels are within `tolerance` of `rgb` on every channel."""
    _, _, pixels = image
    r0, g0, b0 = rgb
    return sum(1 for r, g, b in zip(pixels[0::3], pixels[1::3], pixels[2::3])
               if abs(r - r0) <= tolerance and abs(g - g0) <= tolerance and abs(b - b0) <= tolerance)


def test_args(description):
    """Arguments every e2e test takes. --program is a command line; "{url}" in it becomes the
    start address, for stand-ins that take it as an argument."""
    import argparse
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--program", required=True)
    parser.add_argument("--window-class", help="WM class of the program's windows (default: its file name)")
    parser.add_argument("--cert-dir", required=True, help="where the test certificate is written")
    parser.add_argument("--port", type=int, default=0, help="port of the HTTPS server (0: any free one)")
    args = parser.parse_args()
    args.argv = shlex.split(args.program)
    if not args.window_class:
        args.window_class = os.path.basename(args.argv[0])
    return args


def info_plist(executable, version):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
            f"  <key>CFBundleExecutable</key>\n  <string>{executable}</string>\n"
            f"  <key>CFBundleShortVersionString</key>\n  <string>{version}</string>\n"
            "</dict>\n</plist>\n")


def installed_bundle(folder, program, version="0.1.4"):
    """A copy of the program as installed, <folder>/Quelto.app/Contents/MacOS/<exe> with its Info.plist
    (only a program run from a bundle checks the feed for updates). Returns (app, exe)."""
    exe_name = os.path.basename(program)
    app = os.path.join(folder, "Quelto.app")
    os.makedirs(os.path.join(app, "Contents", "MacOS"))
    exe = os.path.join(app, "Contents", "MacOS", exe_name)
    shutil.copy2(program, exe)
    with open(os.path.join(app, "Contents", "Info.plist"), "w", encoding="utf-8") as f:
        f.write(info_plist(exe_name, version))
    return app, exe


def program_argv(args, url):
    return [part.replace("{url}", url) for part in args.argv]
