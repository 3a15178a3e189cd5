#!/usr/bin/env python3
"""Update archives as a publisher on a Mac makes them, and the bundle each must install as.

  macos_archives.py --out DIR           writes DIR/<case>.tar.gz and DIR/cases.json
  macos_archives.py --check CASE APP    compares the installed bundle APP with what CASE must give

macOS tar writes an AppleDouble file `._<name>` (its extended attributes) before every entry that has
some, the bundle folder at the top included; Xcode writes Info.plist in the binary form; bundles hold
framework symlinks and a _CodeSignature folder. cases.json lists, per case, the executable that the
installed Info.plist must name, or the text the refusal must contain (the running bundle then stays).
Standard library only.
"""

import argparse
import io
import json
import os
import plistlib
import stat
import struct
import sys
import tarfile

TOP = "Quelto.app"
MACHO_64 = bytes.fromhex("cffaedfe07000001") + bytes(56)  # x86_64 thin, little-endian
MACHO_FAT = bytes.fromhex("cafebabe00000002") + bytes(56)  # universal, two slices
SCRIPT = b"#!/bin/sh\nexec true\n"


def apple_double(attribute=b"com.apple.quarantine", value=b"0081;65000000;Safari;"):
    """An AppleDouble file as copyfile writes it: the header, a Finder-info entry holding the attributes
    ("ATTR"), an empty resource fork; 4096 bytes in all."""
    header = struct.pack(">IIxxxxxxxxxxxxxxxxH", 0x00051607, 0x00020000, 2)
    header = header[:8] + b"Mac OS X        " + header[24:]
    finder_info = bytes(32) + b"\0\0" + b"ATTR" + struct.pack(">I", 0) + attribute + b"\0" + value
    body_at = len(header) + 2 * 12
    fork_at = 4096 - 286
    entries = struct.pack(">III", 9, body_at, fork_at - body_at) + struct.pack(">III", 2, fork_at, 286)
    blob = header + entries + finder_info
    return blob + bytes(4096 - len(blob))


def xml_plist(body):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
            f'<plist version="1.0">\n<dict>\n{body}</dict>\n</plist>\n').encode()


def info(executable_xml, extra=""):
    return xml_plist(f"\t<key>CFBundleIdentifier</key>\n\t<string>app.quelto.desktop</string>\n{extra}"
                     f"\t<key>CFBundleExecutable</key>\n\t<string>{executable_xml}</string>\n"
                     "\t<key>CFBundlePackageType</key>\n\t<string>APPL</string>\n")


CODE_RESOURCES = xml_plist("\t<key>files</key>\n\t<dict>\n\t\t<key>Resources/AppIcon.icns</key>\n"
                           "\t\t<data>AAECAwQ=</data>\n\t</dict>\n")


def bundle(plist, programs, with_metadata=True):
    """The bundle's entries in the order macOS tar writes them: (path, kind, data or link target, mode,
    AppleDouble before it)."""
    ad = with_metadata
    entries = [
        (TOP, "dir", None, 0o755, ad),
        (f"{TOP}/Contents", "dir", None, 0o755, ad),
        (f"{TOP}/Contents/Info.plist", "file", plist, 0o644, ad),
        (f"{TOP}/Contents/PkgInfo", "file", b"APPL????", 0o644, False),
        (f"{TOP}/Contents/MacOS", "dir", None, 0o755, ad),
    ]
    for name, data, mode in programs:
        entries.append((f"{TOP}/Contents/MacOS/{name}", "file", data, mode, ad))
    fw = f"{TOP}/Contents/Frameworks/Engine.framework"
    entries += [
        (f"{TOP}/Contents/Resources", "dir", None, 0o755, False),
        (f"{TOP}/Contents/Resources/AppIcon.icns", "file", b"icns\0\0\0\x08", 0o644, ad),
        # Named like metadata, but it is not: an ordinary file.
        (f"{TOP}/Contents/Resources/._notes.txt", "file", b"release notes, not metadata\n", 0o644, False),
        (f"{TOP}/Contents/_CodeSignature", "dir", None, 0o755, False),
        (f"{TOP}/Contents/_CodeSignature/CodeResources", "file", CODE_RESOURCES, 0o644, False),
        (f"{TOP}/Contents/Frameworks", "dir", None, 0o755, False),
        (fw, "dir", None, 0o755, False),
        (f"{fw}/Versions", "dir", None, 0o755, False),
        (f"{fw}/Versions/A", "dir", None, 0o755, False),
        (f"{fw}/Versions/A/Engine", "file", MACHO_64, 0o755, ad),
        (f"{fw}/Versions/A/Resources", "dir", None, 0o755, False),
        (f"{fw}/Versions/A/Resources/Info.plist", "file", xml_plist(""), 0o644, ad),
        (f"{fw}/Versions/Current", "link", "A", 0o755, False),
        (f"{fw}/Engine", "link", "Versions/Current/Engine", 0o755, False),
        (f"{fw}/Resources", "link", "Versions/Current/Resources", 0o755, False),
    ]
    return entries


def cases():
    """name -> (entries, executable the installed plist names or None, refusal text or None)."""
    main = [("quelto", MACHO_64, 0o755)]
    not_startable = "the update is not an app that can start: "
    return {
        "appledouble_everywhere": (bundle(info("quelto"), main), "quelto", None),
        "binary_plist": (bundle(plistlib.dumps({"CFBundleExecutable": "quelto", "CFBundleIdentifier":
                                                "app.quelto.desktop"}, fmt=plistlib.FMT_BINARY),
                                [("quelto", MACHO_FAT, 0o755)]), "quelto", None),
        "commented_key": (bundle(xml_plist("\t<!-- <key>CFBundleExecutable</key><string>quelto-old</string> -->\n"
                                           "\t<key>CFBundleExecutable</key>\n\t<string>quelto</string>\n"),
                                 [("quelto-old", SCRIPT, 0o755), ("quelto", SCRIPT, 0o755)]), "quelto", None),
        "entity_in_name": (bundle(info("Quelto &amp; Co"), [("Quelto & Co", MACHO_64, 0o755)]), "Quelto & Co", None),
        "key_in_earlier_nested_dict": (bundle(info("quelto", "\t<key>NSExtension</key>\n\t<dict>\n"
                                                   "\t\t<key>CFBundleExecutable</key>\n\t\t<string>helper</string>\n"
                                                   "\t</dict>\n"), main), "quelto", None),
        "executable_0654": (bundle(info("quelto"), [("quelto", MACHO_64, 0o654)]), None,
                            not_startable + "`Contents/MacOS/quelto` is not executable by its owner"),
        "empty_executable": (bundle(info("quelto"), [("quelto", b"", 0o755)]), None,
                             not_startable + "`Contents/MacOS/quelto` is empty"),
        "text_without_shebang": (bundle(info("quelto"), [("quelto", b"exec true\n", 0o755)]), None,
                                 not_startable + "`Contents/MacOS/quelto` is not a program the system can start"),
        # A `._` entry at the top that is not AppleDouble is an entry like any other: a second top entry.
        "top_entry_named_like_metadata": (
            [("._" + TOP, "file", b"not metadata", 0o644, False)] + bundle(info("quelto"), main, False), None,
            "failed to unpack `._Quelto.app`"),
    }


def write_archive(path, entries):
    with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT) as t:
        for name, kind, data, mode, metadata in entries:
            if metadata:
                parent, base = os.path.split(name)
                add(t, os.path.join(parent, "._" + base), "file", apple_double(), 0o644)
            add(t, name, kind, data, mode)


def add(t, name, kind, data, mode):
    member = tarfile.TarInfo(name + ("/" if kind == "dir" else ""))
    member.mode = mode
    member.mtime = 1700000000
    member.uname, member.gname, member.uid, member.gid = "publisher", "staff", 501, 20
    # What macOS tar adds to each header.
    member.pax_headers = {"LIBARCHIVE.creationtime": "1700000000"}
    if kind == "dir":
        member.type = tarfile.DIRTYPE
        t.addfile(member)
    elif kind == "link":
        member.type = tarfile.SYMTYPE
        member.linkname = data
        t.addfile(member)
    else:
        member.size = len(data)
        t.addfile(member, io.BytesIO(data))


def expected_tree(entries):
    """relative path -> (kind, mode, content or target), as the installed bundle must hold it."""
    tree = {}
    for name, kind, data, mode, _ in entries:
        rel = os.path.relpath(name, TOP)
        if rel == ".":
            continue
        tree[rel] = (kind, None if kind == "link" else mode, data)
    return tree


def installed_tree(app):
    tree = {}
    for folder, dirs, files in os.walk(app):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            rel = os.path.relpath(path, app)
            if stat.S_ISLNK(st.st_mode):
                tree[rel] = ("link", None, os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                tree[rel] = ("dir", stat.S_IMODE(st.st_mode), None)
            else:
                with open(path, "rb") as f:
                    tree[rel] = ("file", stat.S_IMODE(st.st_mode), f.read())
    return tree


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out")
    parser.add_argument("--check", nargs=2, metavar=("CASE", "APP"))
    args = parser.parse_args()
    all_cases = cases()
    if args.out:
        os.makedirs(args.out, exist_ok=True)
        listing = []
        for name, (entries, executable, refusal) in all_cases.items():
            archive = os.path.join(args.out, name + ".tar.gz")
            write_archive(archive, entries)
            listing.append({"name": name, "archive": archive, "executable": executable, "refusal": refusal})
        with open(os.path.join(args.out, "cases.json"), "w") as f:
            json.dump(listing, f, indent=1)
        return 0
    if args.check:
        name, app = args.check
        want, got = expected_tree(all_cases[name][0]), installed_tree(app)
        wrong = sorted(set(want) ^ set(got)) + sorted(k for k in set(want) & set(got) if want[k] != got[k])
        for key in wrong:
            print(f"{key}: expected {want.get(key, 'nothing')!r:.120}, installed {got.get(key, 'nothing')!r:.120}")
        top_mode = stat.S_IMODE(os.lstat(app).st_mode)
        if top_mode != 0o755:
            print(f"bundle folder mode {top_mode:o}, expected 755")
            return 1
        return 1 if wrong else 0
    parser.error("--out or --check is required")


if __name__ == "__main__":
    sys.exit(main())
