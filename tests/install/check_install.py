#!/usr/bin/env python3
"""`cmake --install` into a fresh prefix (with a blank and a percent sign in its path, which the
desktop entry's Exec key must quote) gives the app bundle, a desktop entry that
desktop-file-validate accepts and whose Exec, Icon and StartupWMClass name the bundle's executable,
its icon and its window class, and the icons in the hicolor theme."""

import argparse
import os
import plistlib
import re
import struct
import subprocess
import sys
import tempfile

ICON_SIZES = (32, 128, 256, 512)


def unquote_exec(value):
    """The program path of an Exec value holding one quoted argument: the string escapes first,
    then the quoting, then the field codes' %%."""
    value = re.sub(r"\\(.)", lambda m: {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(m[1], m[1]), value)
    assert value.startswith('"') and value.endswith('"'), f"Exec is not one quoted path: {value!r}"
    inner = re.sub(r'\\(["`$\\])', r"\1", value[1:-1])
    return inner.replace("%%", "%")


def read_entry(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    assert lines[0] == "[Desktop Entry]", lines[0]
    return dict(line.split("=", 1) for line in lines[1:] if line and not line.startswith("#"))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", head[16:24])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--bundle-id", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as work:
        prefix = os.path.join(work, "my apps 100%")
        subprocess.run([args.cmake, "--install", args.build_dir, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)

        contents = os.path.join(prefix, "lib", "quelto", "Quelto.app", "Contents")
        with open(os.path.join(contents, "Info.plist"), "rb") as f:
            plist = plistlib.load(f)
        executable = os.path.join(contents, "MacOS", plist["CFBundleExecutable"])
        assert os.access(executable, os.X_OK), f"{executable} is not an executable"
        assert plist["CFBundleIdentifier"] == args.bundle_id, plist

        entry_path = os.path.join(prefix, "share", "applications", args.bundle_id + ".desktop")
        check = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True)
        assert check.returncode == 0 and "error" not in check.stdout, check.stdout + check.stderr
        entry = read_entry(entry_path)
        assert entry["Type"] == "Application" and entry["Name"] == "Quelto", entry
        assert unquote_exec(entry["Exec"]) == executable, (entry["Exec"], executable)
        assert entry["Icon"] == args.bundle_id, entry
        assert entry["StartupWMClass"] == args.bundle_id, entry
        # Menus file it by its categories; launchers show the comment as the app's description.
        assert entry.get("Comment") and entry.get("Categories", "").endswith(";"), entry

        for size in ICON_SIZES:
            icon = os.path.join(prefix, "share", "icons", "hicolor", f"{size}x{size}", "apps", args.bundle_id + ".png")
            assert png_size(icon) == (size, size), (icon, png_size(icon))
    print("ok: bundle, desktop entry and icons installed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
