#!/usr/bin/env python3
"""The command bridge in the real program: the app's page (https://localhost, the service's origin on
the default port) calls the page commands through window.__QUELTO__ and gets each exact answer or
refusal; the tray's label follows the badge; a refused command has no effect. Cross-origin frames
inside the page (another host, and the service's host on another port) post the same calls to the
bridge by hand and are refused every one.

The grant's origin names no port, so the page must be served on 443: without the right to bind it
the test is skipped (exit status 77)."""

import json
import os
import queue
import socket
import ssl
import sys
import threading
import time
import urllib.parse

import https_server
import tray_host
from e2e_env import HERE, TIME_SCALE, Env, installed_bundle, program_argv, require_no_instance, test_args, wait_for

SKIP = 77
SOCKET = "/tmp/app_quelto_desktop_e2e_bridge_si.sock"  # the bridge build's instance socket
PAGES = os.path.join(HERE, "pages", "bridge")
BADGE_ERROR = "invalid args `count` for command `set_badge`: "

# The page's calls in order: (command, ok, answer (None is JSON null, ... is checked apart), tray label
# after it).
PAGE_STEPS = [
    ("set_badge", True, None, "5"),
    ("set_badge", True, None, ""),
    ("set_badge", True, None, ""),
    ("set_badge", True, None, "99"),
    ("set_badge", False, BADGE_ERROR + "invalid type: floating point `2.5`, expected i64", "99"),
    ("set_badge", False, BADGE_ERROR + 'invalid type: string "3", expected i64', "99"),
    ("set_badge", False, BADGE_ERROR + "invalid type: null, expected i64", "99"),
    ("set_badge", False, BADGE_ERROR + "command set_badge missing required key count", "99"),
    ("update_status", True, ..., "99"),
    ("check_for_update", True, ..., "99"),
    ("update_status", True, ..., "99"),
    ("restart_to_update", False, "No update is ready.", "99"),
    ("plugin:notification|request_permission", True, "granted", "99"),
    ("plugin:opener|open_url", False, "Command plugin:opener|open_url not allowed by ACL", "99"),
    ("set_badge", True, None, "99"),  # 200 KiB of padding
    ("set_badge", False, "body too large", "99"),  # 1 MiB of padding
    ("set_badge", False, "JSON body nested too deeply", "99"),  # 200 deep
]
FRAME_COMMANDS = ["set_badge", "set_badge", "update_status", "check_for_update", "restart_to_update",
                  "plugin:notification|is_permission_granted", "plugin:opener|open_url"]


class Server:
    """The loopback HTTPS server, in this process so the test can hold the page between calls:
    reports arrive on `reports`, and GET /ack?step=N answers once the test called `ack(N)`."""

    def __init__(self, pages, cert, key, log_path):
        self.reports = queue.Queue()
        self.acks = {}
        self.acks_lock = threading.Lock()
        self.feed_requests = 0
        self.frames = []
        server = self

        class Handler(https_server.Handler):
            def do_GET(self):
                path = urllib.parse.urlsplit(self.path)
                if path.path == "/desktop/latest.json":
                    server.feed_requests += 1
                    return self._answer(204, b"")  # no update
                if path.path == "/frames":
                    return self._answer(200, json.dumps(server.frames).encode(), "application/json")
                if path.path == "/ack":
                    step = int(urllib.parse.parse_qs(path.query)["step"][0])
                    server._ack_event(step).wait(60)
                    return self._answer(204, b"")
                return super().do_GET()

            def do_POST(self):
                if urllib.parse.urlsplit(self.path).path != "/report":
                    return self._answer(404, b"")
                length = int(self.headers.get("Content-Length", "0"))
                server.reports.put(json.loads(self.rfile.read(length)))
                return self._answer(204, b"")

            def _answer(self, code, body, content_type="text/plain"):
                self.send_response(code)
                if body:
                    self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        Handler.log_path = log_path
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(cert, key)
        self.servers = []
        for port in (443, 0):  # the service's default port, and one more for the other-port frame
            httpd = https_server.TLSServer(("127.0.0.1", port), lambda *a: Handler(*a, directory=pages))
            httpd.tls = tls
            self.servers.append(httpd)
            threading.Thread(target=httpd.serve_forever, daemon=True).start()
        self.other_port = self.servers[1].server_address[1]

    def _ack_event(self, step):
        with self.acks_lock:
            return self.acks.setdefault(step, threading.Event())

    def ack(self, step):
        self._ack_event(step).set()

    def next_report(self, timeout, alive):
        deadline = time.monotonic() + timeout
        while True:
            alive()
            try:
                return self.reports.get(timeout=0.2)
            except queue.Empty:
                if time.monotonic() > deadline:
                    raise AssertionError(f"no report from the page after {timeout} s") from None

    def close(self):
        for httpd in self.servers:
            httpd.shutdown()
            httpd.server_close()


class BridgeEnv(Env):
    """The shared environment with this test's own server in place of the stock one."""

    server = None

    def _start_server(self):
        self.server = Server(self.pages, self.cert, self.key, self.server_log)

    def __exit__(self, *exc):
        if self.server:
            self.server.close()
        return super().__exit__(*exc)


def can_bind_443():
    """None when this process may listen on 127.0.0.1:443, else the error."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", 443))
        except OSError as error:
            return error
    return None


def skip_without_443():
    """SKIP, after saying why, when the test cannot serve on port 443 (not root); else None."""
    error = can_bind_443()
    if error is None:
        return None
    print(f"skipped: cannot listen on 127.0.0.1:443 ({error}); needs root or CAP_NET_BIND_SERVICE")
    return SKIP


def launch_installed(env, args):
    """Runs the program as installed: only a bundled program asks the feed."""
    argv = program_argv(args, "https://localhost/app/#/desk")
    argv[0] = installed_bundle(os.path.join(env.tmp, "installed"), argv[0])[1]
    env.launch(argv)


def check_status(value, started, what):
    """The status object after the start-up check against a feed that has no update."""
    assert isinstance(value, dict), f"{what}: {value!r}"
    assert sorted(value) == ["checking", "lastChecked", "lastError", "ready", "updatesOn", "version"], value
    assert value["version"] == "0.1.4" and value["updatesOn"] is True, value
    assert value["ready"] is None and value["lastError"] is None, f"{what}: {value}"
    if value["lastChecked"] is not None:
        assert isinstance(value["lastChecked"], int), value
        assert started - 1 <= value["lastChecked"] <= time.time() + 1, f"{what}: lastChecked {value['lastChecked']}"


def main():
    args = test_args(__doc__)
    if (skip := skip_without_443()) is not None:
        return skip
    require_no_instance(SOCKET)
    started = int(time.time())
    with BridgeEnv("bridge", PAGES, args.cert_dir, 443) as env:
        server = env.server
        other = f"https://localhost:{server.other_port}"
        server.frames = ["https://127.0.0.1/frame.html", other + "/frame.html"]
        launch_installed(env, args)
        alive = env.require_alive

        with tray_host.TrayClient(env.bus_address) as tray:
            item = tray.wait_item(30, alive)

            def label():
                return tray.item_property(item, "XAyatanaLabel")

            first = server.next_report(60, alive)
            assert first == {"who": "page", "step": -1, "hasBridge": True}, first
            assert label() == "", f"label before any badge: {label()!r}"
            server.ack(-1)

            answers = []
            for step, (cmd, ok, answer, tray_label) in enumerate(PAGE_STEPS):
                report = server.next_report(20, alive)
                assert report.get("step") == step and report.get("cmd") == cmd, f"step {step} ({cmd}): {report}"
                assert report["ok"] is ok, f"step {step} ({cmd}): {report}"
                if answer is not ...:
                    got = report.get("value")
                    assert got == answer, f"step {step} ({cmd}): {got!r}, want {answer!r}"
                answers.append(report.get("value"))
                wait_for(lambda: alive() and label() == tray_label, 5,
                         what=f"tray label {tray_label!r} after step {step} ({cmd})")
                server.ack(step)

            status, checked, status_after = answers[8], answers[9], answers[10]
            check_status(status, started, "update_status")
            check_status(checked, started, "check_for_update")
            assert checked["checking"] is False and checked["lastChecked"] is not None, checked
            # Nothing changed between the check's answer and the next question.
            assert status_after == checked, f"{status_after} != {checked}"
            assert server.feed_requests >= 2, f"the feed was asked {server.feed_requests} times"

            # The frames: no bridge object, and every call refused with the key quoted. Each ends with
            # a huge, deeply nested body, refused at once: the tray answers all the while.
            feed_requests = server.feed_requests
            seen = {}
            expected_frames = {"https://127.0.0.1", other}
            slowest_tray, deadline = 0.0, time.monotonic() + 60
            while sum(len(v) for v in seen.values()) < len(expected_frames) * (len(FRAME_COMMANDS) + 2):
                try:
                    report = server.reports.get(timeout=0.05)
                except queue.Empty:
                    alive()
                    assert time.monotonic() < deadline, f"the frames' reports stopped: {seen}"
                    asked = time.monotonic()
                    label()
                    slowest_tray = max(slowest_tray, time.monotonic() - asked)
                    continue
                assert report.get("who") in expected_frames, f"unexpected report {report}"
                seen.setdefault(report["who"], []).append(report)
            assert slowest_tray < 0.25 * TIME_SCALE, f"the tray took {slowest_tray:.3f} s to answer while frames called"
            for who, reports in seen.items():
                assert reports[0] == {"who": who, "step": -1, "hasBridge": False}, reports[0]
                for step, cmd in enumerate(FRAME_COMMANDS):
                    report = reports[step + 1]
                    want = {"who": who, "step": step, "cmd": cmd, "ok": False, "status": 400,
                            "value": f"Command {cmd} not allowed by ACL"}
                    assert report == want, f"{who}: {report}, want {want}"
                huge = dict(reports[-1])
                ms = huge.pop("ms", None)
                want = {"who": who, "step": "huge", "cmd": "set_badge", "ok": False, "status": 400,
                        "value": "Command set_badge not allowed by ACL"}
                assert huge == want, f"{who}: {huge}, want {want}"
                # Most of it is the engine handing the 10 MB body over.
                assert ms is not None and ms < 1000 * TIME_SCALE, f"{who}: the huge call took {ms} ms"
            time.sleep(0.5)
            assert label() == "99", f"a frame's call changed the label to {label()!r}"
            assert server.feed_requests == feed_requests, "a frame's refused check reached the feed"
            assert env.opened_urls() == [], f"opened: {env.opened_urls()}"
            alive()
    print(f"ok: {len(PAGE_STEPS)} page calls answered, {len(FRAME_COMMANDS)} calls from each of 2 frames refused")
    return 0


if __name__ == "__main__":
    sys.exit(main())
