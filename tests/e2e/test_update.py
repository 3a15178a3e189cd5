#!/usr/bin/env python3
"""The self-update as the user meets it: the real program, started from an app bundle, finds a
newer signed release on the loopback feed at once, installs it in place of its bundle, shows one
desktop notification and offers "Restart to update to 1.2.0" in its tray menu; picking that entry
ends the program and starts the new bundle's executable.

The signing key comes from QUELTO_E2E_SIGNING_KEY (the secret half of the key built into the
program). A stand-in notification server on the test's session bus records the Notify calls."""

import base64
import os
import platform
import shutil
import subprocess
import sys
import tempfile

import tray_host
from e2e_env import HERE, Env, info_plist, installed_bundle, require_no_instance, test_args, wait_for

BUNDLE_ID = "app.quelto.desktop.e2e.update"
INSTANCE_SOCKET = "/tmp/app_quelto_desktop_e2e_update_si.sock"
NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
SUMMARY = "Quelto update ready"
BODY = "Quelto 1.2.0 is ready. Restart to update; nothing restarts on its own."
RESTART_LABEL = "Restart to update to 1.2.0"


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)


def tree(folder):
    """Every entry below `folder`: kind, permission bits and bytes (files) or target (links)."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            key = os.path.relpath(path, folder)
            if os.path.islink(path):
                out[key] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                out[key] = ("dir", st.st_mode & 0o7777)
            else:
                with open(path, "rb") as f:
                    out[key] = ("file", st.st_mode & 0o7777, f.read())
    return out


def make_release(work, exe_name, port, secret_key):
    """Quelto.app 1.2.0 packed with tar and signed with minisign; its executable, once started,
    writes a line to $XDG_STATE_HOME/quelto-restarted. Returns the staged folder."""
    stage = os.path.join(work, "stage", "Quelto.app")
    write(os.path.join(stage, "Contents", "MacOS", exe_name),
          '#!/bin/sh\nprintf "1.2.0 started\\n" >> "$XDG_STATE_HOME/quelto-restarted"\n', 0o755)
    write(os.path.join(stage, "Contents", "Info.plist"), info_plist(exe_name, "1.2.0"))
    pages = os.path.join(work, "pages")
    shutil.copytree(os.path.join(HERE, "pages", "desk", "app"), os.path.join(pages, "app"))
    archive = os.path.join(pages, "archives", "quelto-1.2.0.tar.gz")
    os.makedirs(os.path.dirname(archive))
    subprocess.run(["tar", "-czf", archive, "--owner=0", "--group=0", "--numeric-owner", "-C",
                    os.path.dirname(stage), "Quelto.app"], check=True)
    subprocess.run(["minisign", "-S", "-s", secret_key, "-m", archive, "-x", archive + ".minisig",
                    "-t", "version:1.2.0"], check=True, stdout=subprocess.DEVNULL)
    with open(archive + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    # The Linux build looks up its own platform key; a macOS entry beside it must not be taken.
    feed = ('{"version":"1.2.0","notes":"fixes","platforms":{'
            '"darwin-aarch64-app":{"url":"https://localhost:1/none.tar.gz","signature":"x"},'
            f'"linux-{platform.machine()}-app":{{'
            f'"url":"https://localhost:{port}/archives/quelto-1.2.0.tar.gz","signature":"{signature}"'
            "}}}")
    write(os.path.join(pages, "desktop", "latest.json"), feed)
    return stage, pages


class NotificationServer:
    """Answers org.freedesktop.Notifications on `bus` and records every Notify call."""

    def __init__(self, bus):
        self.notes = []
        bus.handle(NOTIFICATIONS_PATH, NOTIFICATIONS, "GetCapabilities", lambda m: ("as", [["body"]]))
        bus.handle(NOTIFICATIONS_PATH, NOTIFICATIONS, "GetServerInformation",
                   lambda m: ("ssss", ["test", "quelto", "1", "1.2"]))
        bus.handle(NOTIFICATIONS_PATH, NOTIFICATIONS, "Notify", self._notify)
        bus.request_name(NOTIFICATIONS)

    def _notify(self, message):
        app_name, _replaces, _icon, summary, body, _actions, hints, _timeout = message.body
        self.notes.append({"app": app_name, "summary": summary, "body": body, "hints": hints})
        return "u", [len(self.notes)]


def read_log(env):
    path = os.path.join(env.xdg["XDG_STATE_HOME"], BUNDLE_ID, "updates.log")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        # "<unix time> <app version> <message>"
        return [line.rstrip("\n").split(" ", 2) for line in f if line.strip()]


def main():
    args = test_args(__doc__)
    secret_key = os.environ.get("QUELTO_E2E_SIGNING_KEY")
    if not secret_key or not os.path.exists(secret_key):
        raise SystemExit("QUELTO_E2E_SIGNING_KEY must name the test signing key")
    require_no_instance(INSTANCE_SOCKET)
    work = tempfile.mkdtemp(prefix="quelto-e2e-update-files-")
    try:
        exe_name = os.path.basename(args.argv[0])
        stage, pages = make_release(work, exe_name, args.port, secret_key)
        app, exe = installed_bundle(os.path.join(work, "installed"), args.argv[0])
        with Env("update", pages, args.cert_dir, args.port) as env:
            assert env.port == args.port, "the feed address is built in: the server must use the fixed port"
            with tray_host.TrayHost(env.bus_address) as host:
                notifier = NotificationServer(host.bus)
                env.launch([exe] + args.argv[1:])

                # The first check runs at once after start-up.
                host.bus.pump_until(lambda: env.require_alive() and notifier.notes, 60, "the update notification")
                host.bus.pump(1.0)  # a second one would show itself here
                assert len(notifier.notes) == 1, f"notifications: {notifier.notes}"
                note = notifier.notes[0]
                assert note["summary"] == SUMMARY, note
                assert note["body"] == BODY, note

                log = read_log(env)
                assert [m for _t, _v, m in log] == ["found 1.2.0, downloading", "installed 1.2.0; restart to use it"], log
                assert all(v == "0.1.4" and t.isdigit() for t, v, _m in log), log
                assert tree(app) == tree(stage), "the bundle does not hold the release's files"
                assert env.server_requests().count("/desktop/latest.json") == 1, env.server_requests()
                assert env.server_requests().count("/archives/quelto-1.2.0.tar.gz") == 1, env.server_requests()
                leftovers = [n for n in os.listdir(os.path.dirname(app)) if n != "Quelto.app"]
                assert not leftovers, f"left next to the bundle: {leftovers}"

                item = host.wait_item(10, env.require_alive)
                entries = host.menu_entries(item)
                restart = [e for e in entries if e["label"] == RESTART_LABEL]
                assert len(restart) == 1 and restart[0]["enabled"], f"menu: {entries}"
                assert host.item_property(item, "XAyatanaLabel") == "\u2022", host.item_property(item, "XAyatanaLabel")

                # Picking the entry ends the program and starts the installed release.
                running_from = os.readlink(f"/proc/{env.program.pid}/exe")
                host.click(item, RESTART_LABEL)
                status = env.wait_exit(15)
                assert status == 0, f"exit status {status}"
                marker = os.path.join(env.xdg["XDG_STATE_HOME"], "quelto-restarted")
                wait_for(lambda: os.path.exists(marker), 10,
                         what="the new bundle's executable to start after the restart; the program's "
                              f"/proc/self/exe read {running_from!r} before it")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok: update installed, announced once, offered in the tray, and started on restart")
    return 0


if __name__ == "__main__":
    sys.exit(main())
