#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into corpus/<target>/: small valid and nearly valid inputs,
real minisign signatures (made with the minisign tool and a throwaway key), small .tar.gz bundles
with links, and the reproducers of faults found before (files named repro-*). Inputs with several
fields separate them with NUL bytes, as each target's header says. Run it again to remake them all."""

import base64
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")


def nul(*parts):
    return b"\0".join(p if isinstance(p, bytes) else p.encode() for p in parts)


def write(target, name, data):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def simple(target, seeds):
    for i, data in enumerate(seeds):
        write(target, f"seed-{i:02d}", data)


def signatures(tmp):
    """(public key base64, [(name, signature base64, data)]) from the real minisign tool."""
    pub, key = os.path.join(tmp, "k.pub"), os.path.join(tmp, "k.key")
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", pub, "-s", key], check=True, capture_output=True)
    out = []
    for name, legacy in (("prehashed", False), ("legacy", True)):
        data = f"Quelto.app archive bytes, {name}\n".encode()
        path = os.path.join(tmp, f"{name}.bin")
        with open(path, "wb") as f:
            f.write(data)
        argv = ["minisign", "-S", "-s", key, "-m", path, "-t", "version:1.2.0"] + (["-l"] if legacy else [])
        subprocess.run(argv, check=True, capture_output=True)
        with open(path + ".minisig", "rb") as f:
            out.append((name, base64.b64encode(f.read()).decode(), data))
    with open(pub, "rb") as f:
        return base64.b64encode(f.read()).decode(), out


def tar_gz(entries):
    """A gzip tar from (name, kind, extra) entries: kind file (extra: bytes), dir, symlink or
    hardlink (extra: target); mode 0o755 unless given as a fourth item."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz", format=tarfile.PAX_FORMAT) as tar:
        for entry in entries:
            name, kind, extra = entry[:3]
            info = tarfile.TarInfo(name)
            info.mode = entry[3] if len(entry) > 3 else 0o755
            info.mtime = 1700000000
            if kind == "file":
                info.size = len(extra)
                tar.addfile(info, io.BytesIO(extra))
                continue
            info.type = {"dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE, "hardlink": tarfile.LNKTYPE}[kind]
            if kind in ("symlink", "hardlink"):
                info.linkname = extra
            tar.addfile(info)
    # A fixed gzip header time, so the files only change when their content does.
    data = bytearray(buffer.getvalue())
    data[4:8] = b"\0\0\0\0"
    return bytes(data)


def info_plists():
    """Info.plist in both forms, with the shapes the reader must survive: deep nesting, cycles, comments."""
    import plistlib
    deep = []
    for _ in range(300):
        deep = [deep]
    binary = plistlib.dumps({"CFBundleExecutable": "quelto", "Nested": {"CFBundleExecutable": "x"}},
                            fmt=plistlib.FMT_BINARY)
    # Object 1 (an array) holds itself: a reference cycle.
    cyclic = (b"bplist00" + b"\xd1\x01\x02" + b"\x5bCFBundleExe" + b"\xa1\x02"
              + bytes([8, 11, 23]) + bytes(6) + b"\x01\x01" + (3).to_bytes(8, "big") + bytes(8)
              + (25).to_bytes(8, "big"))
    simple("info_plist", [
        '<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleExecutable</key>'
        "<string>quelto</string></dict></plist>",
        "<plist><dict><!-- <key>CFBundleExecutable</key><string>old</string> --><key>CFBundleExecutable</key>"
        "<string>A&amp;B<![CDATA[<c>]]></string></dict></plist>",
        "<plist><dict><key>CFBundleExecutable</key><string>../x</string></dict></plist>",
        "<plist>" + "<array>" * 300 + "</array>" * 300 + "</plist>",
        binary,
        plistlib.dumps({"CFBundleExecutable": "q", "a": deep}, fmt=plistlib.FMT_BINARY),
        cyclic,
        b"bplist00",
    ])


def main():
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    plist = b"<plist><dict><key>CFBundleShortVersionString</key><string>1.2.0</string></dict></plist>"
    bundle = [("Quelto.app", "dir", None), ("Quelto.app/Contents", "dir", None),
              ("Quelto.app/Contents/Info.plist", "file", plist, 0o644),
              ("Quelto.app/Contents/MacOS", "dir", None),
              ("Quelto.app/Contents/MacOS/quelto", "file", b"#!/bin/sh\necho quelto\n")]
    simple("unpack", [
        tar_gz(bundle),
        tar_gz(bundle + [("Quelto.app/Contents/Resources", "symlink", "MacOS"),
                         ("Quelto.app/Contents/MacOS/again", "hardlink", "Quelto.app/Contents/MacOS/quelto")]),
        tar_gz(bundle + [("Quelto.app/../escape", "file", b"x")]),
        tar_gz(bundle + [("/tmp/absolute", "file", b"x")]),
        tar_gz(bundle + [("Quelto.app/out", "symlink", "/tmp"), ("Quelto.app/out/through", "file", b"x")]),
        tar_gz(bundle + [("Quelto.app/passwd", "hardlink", "/etc/passwd")]),
        tar_gz(bundle + [("Quelto.app/Contents/MacOS/suid", "file", b"x", 0o6755),
                         ("Quelto.app/sticky", "dir", None, 0o1777)]),
        b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03",  # a gzip header and nothing more
    ])

    info_plists()

    with tempfile.TemporaryDirectory() as tmp:
        pub, sigs = signatures(tmp)
    for name, sig, data in sigs:
        write("minisign", f"seed-{name}", nul(pub, sig, "1.2.0", data))
        write("minisign", f"seed-{name}-other-version", nul(pub, sig, "1.3.0", data))
    write("minisign", "seed-garbage", nul("RWQ=", "dW50cnVzdGVk", "1.0.0", b"x"))
    simple("base64", [pub, sigs[0][1], "", "QQ==", "QUI=", "QUJD", "QR==", "QUJD\n", "Q===", "=QUJ"])

    entry = {"url": "https://downloads.quelto.test/q-1.2.0.tar.gz", "signature": sigs[0][1]}
    simple("feed", [
        json.dumps({"version": "1.2.0", "notes": "n", "pub_date": "2026-01-02T03:04:05Z",
                    "platforms": {"darwin-aarch64-app": entry, "linux-x86_64": entry}}),
        json.dumps({"version": "v2.0.0-beta.1+7", "platforms": {"darwin-aarch64": entry}}),
        json.dumps({"version": "1.2.0", "url": entry["url"], "signature": entry["signature"]}),
        json.dumps({"version": "0.1.4", "platforms": None}),
        '{"version":"1.2.0","version":"1.3.0"}',
        '{"version": "1.2.0", ',
        "https://quelto.test/desktop/{{target}}-{{arch}}/{{current_version}}?b={{bundle_type}}",
        "https://quelto.test/%7B%7Btarget%7D%7D/latest.json",
    ])
    # The reader's error quotes a body that is not UTF-8; the text must still serialise.
    write("feed", "repro-not-utf8-body", b"\xff")
    write("feed", "repro-not-utf8-string", b'{"version":"1.2.0\xc3"}')

    simple("semver", [nul("1.2.3", "1.2.3-alpha.1", "1.2.3+build.5"), nul("v1.0.0", "1.0.0-rc.1", "1.0.0-rc.1+b"),
                      nul("0.0.0-0", "0.0.0-a.b.c", "18446744073709551615.0.0"), "1.2", "01.2.3"])
    simple("url", [
        "https://user:pw@example.com:8080/a/./b/../c?q=1#frag",
        "HTTPS://EXAMPLE.com.:443/%7e/ä?ü#ö",
        "file:///tmp/x", "file://host/share", "non-spec://host/p?q", "a:opaque path", "web+x:/.//p",
        "http://[::ffff:1.2.3.4]/", "http://0x7f.1/", "https://xn--nxasmq6b.com/", "https://ümlaut.de/",
        nul("../x?y", "https://base.test/a/b"), nul("//other/p", "http://base.test/"), "http://a b/",
    ])
    simple("url_pattern", [
        nul("https://*.example.com/app/*", "https://a.example.com/app/x"),
        nul("https://quelto.test", "https://quelto.test/app/#/desk"),
        nul("https://:sub.quelto.test:port(\\d+)/:path*", "https://a.quelto.test:8443/x/y"),
        nul("http{s}?://example.com/(foo|bar)", "http://example.com/bar"),
        nul("app://localhost", "app://localhost/index.html"),
        nul("https://example.com/*?q=:v#h", "https://example.com/a?q=1#h"),
    ])
    simple("navigation", [
        nul("sub.quelto.test", "quelto.test"), nul("quelto.test.evil", "quelto.test"),
        nul("", "https://quelto.test/app/#/desk"), nul("", "https://evil.test/"),
        nul("", "https://accounts.signin.keyward.net/x"), nul("", "https://codeforge.dev/login"),
        nul("", "mailto:someone@quelto.test"), nul("", "app://localhost/index.html"),
    ])
    simple("label_glob", [nul("main", "main"), nul("ma*", "main"), nul("[a-z]?", "ab"), nul("[!a]", "b"),
                          nul("[^a-c]x", "dx"), nul("\\*", "*"), nul("*a*b*", "xaybz"), nul("?", "é")])
    state = {"width": 1200, "height": 800, "x": 10, "y": -20, "prev_x": 10, "prev_y": -20, "maximized": False,
             "visible": True, "decorated": True, "fullscreen": False}
    simple("window_state", [json.dumps({"main": state}, indent=2),
                            json.dumps({"main": state, "other": dict(state, maximized=True, x=-2147483648)}),
                            json.dumps({"main": dict(state, width=4294967296)}), "{}", "[]"])
    simple("handoff", [nul("/home/user", "", "/usr/bin/quelto", "--hidden"), nul("/tmp", "", ""),
                       nul("/d\xff", "", "a\xc3"), b"no separator", nul("/x", "", "a", "", "b")])

    origin = "https://quelto.test/app/#/desk"
    simple("bridge", [
        nul("set_badge", origin, 'j{"count":3}'), nul("set_badge", origin, 'j{"count":2.5}'),
        nul("update_status", origin, "j{}"), nul("restart_to_update", origin, "j{}"),
        nul("plugin:notification|is_permission_granted", origin, "j{}"),
        nul("plugin:notification|notify", origin, 'j{"options":{"title":"t","body":"b"}}'),
        nul("plugin:opener|open_url", origin, 'j{"url":"https://example.com"}'),
        nul("set_badge", "app://localhost/index.html", "rraw bytes"), nul("set_badge", "https://evil.test", "j{}"),
    ])
    # A command name that is not UTF-8 is echoed in the refusal, which must still be valid JSON.
    write("bridge", "repro-command-not-utf8", nul(b"\xc3", origin, "j{}"))
    write("bridge", "repro-plugin-not-utf8", nul(b"plugin:\xff|x", origin, "j{}"))
    print(f"corpora written to {OUT}")


if __name__ == "__main__":
    sys.exit(main())
