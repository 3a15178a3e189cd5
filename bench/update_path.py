#!/usr/bin/env python3
"""Update-path benchmark: the updater's download, signature check and installation against the usual tools.

Usage: update_path.py BENCH_BINARY [--runs N] [--cache DIR] [--json FILE] [--keep] [--small-files N]

BENCH_BINARY is update_path_bench (build/bench/bench/update_path_bench with the "bench" preset).
--small-files N replaces the mixed bundle by one of N small files (a few hundred bytes each), where the
per-entry cost of unpacking dominates.
Makes a ~200 MB .tar.gz bundle once (cached in --cache), signs it with a throwaway minisign key
(prehashed and legacy), serves it from a loopback HTTPS server with a throwaway certificate, then
alternates runs of ours and theirs on the same files and the same file system and prints medians:

  download   HttpClient::get into memory       vs  curl_buffer_bench (libcurl into a buffer allocated up
                                                front: the fairest peer) and curl -o a file in /dev/shm
                                                (both keep the bytes, as we do); curl -o /dev/null for reference
  verify     verify_minisign (ED, then Ed)      vs  minisign -V -p PUB -m FILE; timed alike, each a new
                                                process reading the file from disk (update_path_bench
                                                --verify-file); also in the path's process on the
                                                downloaded buffer, which minisign cannot do (not a goal)
  install    install_update_bundle (fresh bundle per run)  vs  bsdtar -xzf FILE -C DIR (the same libarchive and
                                                zlib as ours: the fairest peer); GNU tar -xzf for reference
  memory     peak RSS (VmHWM) of download -> verify -> install  vs  archive size + 64 MiB

The installer ends its unpacking with syncfs() (tar does not): install figures are given without it against
the tar programs alone, and with it against the tar programs followed by `sync -f`. Every timed step starts
after a `sync`, so no run pays for the previous run's writeback. Each ratio is the median's, with its spread
(min-max) over the alternating pairs of runs. Standard library only; needs curl, minisign, openssl, tar, bsdtar.
"""

import argparse
import http.server
import json
import os
import random
import shutil
import ssl
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'support'))
from tls_server import TLSServer  # noqa: E402


FIXTURE_VERSION = "6"  # bump when the fixture recipe changes
RELEASE_VERSION = "9.9.9"
TOP = "Quelto.app"
MIB = 1024 * 1024
GOAL_RATIO = 1.10
GOAL_EXTRA_MEMORY = 64 * MIB


def log(text):
    print(text, file=sys.stderr, flush=True)


def run_quiet(args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


# ---------------------------------------------------------------- fixture


def word_pool(rng, size):
    """Text-like bytes (scripts, JSON, translations): Zipf-distributed words, some repeated lines; gzip gets ~4x."""
    letters = "abcdefghijklmnopqrstuvwxyz"
    vocab = ["".join(rng.choice(letters) for _ in range(rng.randint(2, 11))) for _ in range(3000)]
    weights = [1 / (i + 1) ** 1.1 for i in range(len(vocab))]
    lines, n = [], 0
    while n < size:
        if len(lines) > 20 and rng.random() < 0.25:
            line = lines[-rng.randint(1, 20)]
        else:
            words = rng.choices(vocab, weights=weights, k=rng.randint(3, 14))
            line = " " * (2 * rng.randint(0, 4)) + " ".join(words) + "\n"
        lines.append(line)
        n += len(line)
    return "".join(lines).encode()[:size]


def write_executable(contents, body):
    """The bundle's executable, which the installer checks for a format the system starts (here ELF)."""
    exe = os.path.join(contents, "MacOS", "quelto")
    with open(exe, "wb") as f:
        f.write(b"\x7fELF" + body)
    os.chmod(exe, 0o755)


def make_small_tree(root, rng, count):
    """`count` small files, 100 to a folder: the unpacking's cost per entry."""
    app = os.path.join(root, TOP)
    contents = os.path.join(app, "Contents")
    os.makedirs(os.path.join(contents, "MacOS"))
    with open(os.path.join(contents, "Info.plist"), "w") as f:
        f.write('<?xml version="1.0"?>\n<plist version="1.0"><dict><key>CFBundleExecutable</key>'
                "<string>quelto</string></dict></plist>\n")
    write_executable(contents, rng.randbytes(4096))
    total = 0
    for i in range(count):
        folder = os.path.join(contents, "Resources", f"d{i // 100:04d}")
        if i % 100 == 0:
            os.makedirs(folder)
        data = rng.randbytes(rng.randint(100, 900))
        with open(os.path.join(folder, f"f{i:06d}.txt"), "wb") as f:
            f.write(data)
        total += len(data)
    return {"random": total, "text": 0}, count + count // 100 + 5


def make_tree(root, rng):
    """About 10k entries of mixed sizes: many small text files, fewer large ones, a quarter of the bytes random."""
    pool = word_pool(rng, 8 * MIB)
    app = os.path.join(root, TOP)
    contents = os.path.join(app, "Contents")
    os.makedirs(os.path.join(contents, "MacOS"))
    with open(os.path.join(contents, "Info.plist"), "w") as f:
        f.write('<?xml version="1.0"?>\n<plist version="1.0"><dict><key>CFBundleExecutable</key>'
                "<string>quelto</string><key>CFBundleVersion</key>"
                f"<string>{RELEASE_VERSION}</string></dict></plist>\n")
    write_executable(contents, rng.randbytes(24 * MIB))

    folders = [os.path.join(contents, "Resources")]
    for i in range(400):
        parent = rng.choice(folders)
        folders.append(os.path.join(parent, f"d{i:03d}"))
    for folder in folders:
        os.makedirs(folder, exist_ok=True)

    totals = {"random": 24 * MIB, "text": 0}
    files = []
    for i in range(9600):
        r = rng.random()
        if r < 0.80:
            size = int(rng.lognormvariate(7.8, 1.3))  # a few kB
        elif r < 0.985:
            size = int(rng.lognormvariate(11.0, 0.9))  # tens to hundreds of kB
        else:
            size = int(rng.lognormvariate(14.4, 0.6))  # MBs
        size = min(size, 12 * MIB)
        kind = "random" if rng.random() < 0.22 else "text"
        ext = rng.choice([".png", ".woff2", ".bin", ".so"]) if kind == "random" else rng.choice(
            [".js", ".json", ".css", ".html", ".txt", ".map"])
        path = os.path.join(rng.choice(folders), f"f{i:04d}{ext}")
        if kind == "random":
            data = rng.randbytes(size)
        else:
            start = rng.randrange(0, len(pool) - 1)
            data = (pool[start:] + pool)[:size]
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o755 if ext == ".so" else 0o644)
        totals[kind] += size
        files.append(path)

    # Links as bundles have them: relative symlinks and a few hard links.
    for i in range(30):
        target = rng.choice(files)
        link = os.path.join(os.path.dirname(target), f"link{i:02d}")
        if not os.path.lexists(link):
            os.symlink(os.path.basename(target), link)
    for i in range(5):
        target = rng.choice(files)
        link = os.path.join(os.path.dirname(target), f"hard{i:02d}")
        if not os.path.lexists(link):
            os.link(target, link)
    return totals, len(files) + len(folders) + 35


def fixture(cache, small_files=0):
    """The archive, its two signatures and the public key; made once per FIXTURE_VERSION."""
    os.makedirs(cache, exist_ok=True)
    paths = {name: os.path.join(cache, name) for name in (
        "bundle.tar.gz", "bundle.tar.gz.minisig", "bundle.tar.gz.legacy.minisig", "key.pub", "key.sec", "stamp")}
    stamp = paths["stamp"]
    if os.path.exists(stamp) and open(stamp).read() == FIXTURE_VERSION:
        return paths
    log(f"making the fixture in {cache} (once)")
    src = os.path.join(cache, "src")
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(src)
    rng = random.Random(20240611)
    totals, entries = make_small_tree(src, rng, small_files) if small_files else make_tree(src, rng)
    run_quiet(["tar", "-C", src, "--sort=name", "--owner=0", "--group=0", "--numeric-owner", "--mtime=@1700000000",
               "-czf", paths["bundle.tar.gz"], TOP])
    shutil.rmtree(src)
    for name in ("key.pub", "key.sec"):
        if os.path.exists(paths[name]):
            os.remove(paths[name])
    run_quiet(["minisign", "-G", "-W", "-p", paths["key.pub"], "-s", paths["key.sec"]])
    comment = f"version:{RELEASE_VERSION}"
    run_quiet(["minisign", "-S", "-s", paths["key.sec"], "-m", paths["bundle.tar.gz"], "-x",
               paths["bundle.tar.gz.minisig"], "-t", comment])
    run_quiet(["minisign", "-S", "-l", "-s", paths["key.sec"], "-m", paths["bundle.tar.gz"], "-x",
               paths["bundle.tar.gz.legacy.minisig"], "-t", comment])
    log(f"  {entries} entries, {totals['random'] / MIB:.0f} MiB random + {totals['text'] / MIB:.0f} MiB text, "
        f"archive {os.path.getsize(paths['bundle.tar.gz']) / MIB:.1f} MiB")
    with open(stamp, "w") as f:
        f.write(FIXTURE_VERSION)
    return paths


def certificate(folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    run_quiet(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost",
               "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"])
    return cert, key


# ---------------------------------------------------------------- server (its own process)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    body = b""

    def do_GET(self):
        if self.path not in ("/bundle.tar.gz", "/chunked/bundle.tar.gz"):
            self.send_error(404)
            return
        view = memoryview(self.body)
        self.send_response(200)
        self.send_header("Content-Type", "application/gzip")
        chunked = self.path.startswith("/chunked/")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(view)))
        self.end_headers()
        self.wfile.flush()
        if not chunked:
            self.connection.sendall(view)
            return
        step = 1 << 20
        for at in range(0, len(view), step):
            part = view[at:at + step]
            self.connection.sendall(b"%x\r\n" % len(part))
            self.connection.sendall(part)
            self.connection.sendall(b"\r\n")
        self.connection.sendall(b"0\r\n\r\n")

    def log_message(self, format, *args):
        pass



def serve(archive, cert, key):
    with open(archive, "rb") as f:
        Handler.body = f.read()
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)
    server = TLSServer(("127.0.0.1", 0), Handler)
    server.tls = tls
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"port {server.server_address[1]}", flush=True)
    sys.stdin.read()  # until the benchmark closes our standard input
    server.shutdown()


# ---------------------------------------------------------------- measuring


def timed(args, env=None, stdout=subprocess.DEVNULL):
    """Runs a program; (wall seconds, rusage, captured stdout or None). Fails loudly on a non-zero exit."""
    start = time.monotonic()
    proc = subprocess.Popen(args, stdout=stdout, stderr=subprocess.PIPE, env=env)
    out = proc.stdout.read() if stdout == subprocess.PIPE else None
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"{args[0]} failed ({proc.returncode}): {err.decode(errors='replace').strip()}")
    return wall, usage, out


def cpu(usage):
    return usage.ru_utime + usage.ru_stime


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def settle():
    os.sync()  # earlier runs' dirty pages are written before the clock starts


def tree(root):
    """relative path -> (kind, size, permission bits, link target) of everything below root."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            kind = "l" if os.path.islink(path) else "d" if os.path.isdir(path) else "f"
            out[os.path.relpath(path, root)] = (kind, st.st_size if kind == "f" else 0, st.st_mode & 0o777,
                                                os.readlink(path) if kind == "l" else None)
    return out


def run_ours(bench, files, url, cert, work, no_sync=False):
    bundle = os.path.join(work, "ours", TOP)
    fresh(os.path.dirname(bundle))
    settle()
    args = [bench, "--archive", files["bundle.tar.gz"], "--sig", files["bundle.tar.gz.minisig"],
            "--legacy-sig", files["bundle.tar.gz.legacy.minisig"], "--pub", files["key.pub"], "--url", url,
            "--ca", cert, "--bundle", bundle, "--version", RELEASE_VERSION]
    if no_sync:
        args.append("--no-sync")
    # The installer unpacks in the temp folder when it shares the bundle's file system: make it ours.
    env = dict(os.environ, TMPDIR=work)
    wall, usage, out = timed(args, env=env, stdout=subprocess.PIPE)
    result = json.loads(out)
    result["wall_s"] = wall
    result["cpu_s"] = cpu(usage)
    # The signature checks as minisign's are timed: a new process that reads the file from disk.
    for key, sig in (("verify_ed_process_s", "bundle.tar.gz.minisig"),
                     ("verify_legacy_process_s", "bundle.tar.gz.legacy.minisig")):
        result[key], _, _ = timed([bench, "--verify-file", files["bundle.tar.gz"], files[sig], files["key.pub"],
                                   RELEASE_VERSION])
    return result


def run_theirs(files, url, cert, work, curl_buffer):
    archive = files["bundle.tar.gz"]
    r = {}
    settle()
    _, _, out = timed([curl_buffer, url, cert, str(os.path.getsize(archive))], stdout=subprocess.PIPE)
    r["download_buffer_s"] = float(out)
    settle()
    _, usage, out = timed(["curl", "-sS", "--fail", "-o", "/dev/null", "--cacert", cert, "-w", "%{time_total}", url],
                          stdout=subprocess.PIPE)
    r["download_s"] = float(out)
    r["download_rss"] = usage.ru_maxrss * 1024
    # Like for like: curl keeping the bytes in memory too (a tmpfs file), as our buffer does.
    if os.path.isdir("/dev/shm"):
        held = os.path.join("/dev/shm", f"quelto-update-bench-{os.getpid()}")
        _, _, out = timed(["curl", "-sS", "--fail", "-o", held, "--cacert", cert, "-w", "%{time_total}", url],
                          stdout=subprocess.PIPE)
        os.remove(held)
        r["download_shm_s"] = float(out)
    r["verify_ed_s"], usage, _ = timed(["minisign", "-Vq", "-p", files["key.pub"], "-m", archive, "-x",
                                        files["bundle.tar.gz.minisig"]])
    r["verify_ed_rss"] = usage.ru_maxrss * 1024
    r["verify_legacy_s"], usage, _ = timed(["minisign", "-Vq", "-p", files["key.pub"], "-m", archive, "-x",
                                            files["bundle.tar.gz.legacy.minisig"]])
    r["verify_legacy_rss"] = usage.ru_maxrss * 1024
    dest = os.path.join(work, "tar")
    fresh(dest)
    settle()
    r["install_s"], usage, _ = timed(["tar", "-xzf", archive, "-C", dest])
    r["install_rss"] = usage.ru_maxrss * 1024
    r["install_cpu_s"] = cpu(usage)
    r["sync_s"], _, _ = timed(["sync", "-f", dest])
    dest = os.path.join(work, "bsdtar")
    fresh(dest)
    settle()
    r["install_bsdtar_s"], usage, _ = timed(["bsdtar", "-xzf", archive, "-C", dest])
    r["install_bsdtar_cpu_s"] = cpu(usage)
    r["bsdtar_sync_s"], _, _ = timed(["sync", "-f", dest])
    return r


def load_average():
    """The machine's 1-minute load average: other work skews every figure taken meanwhile."""
    with open("/proc/loadavg", encoding="ascii") as f:
        return float(f.read().split()[0])


def median(runs, key):
    return statistics.median(run[key] for run in runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("bench", nargs="?", help="the update_path_bench program")
    parser.add_argument("--runs", type=int, default=5, help="measured runs of each (after one warm-up)")
    parser.add_argument("--cache", default="/tmp/quelto-update-bench", help="where the fixture is kept")
    parser.add_argument("--json", help="write the summary and every run here")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--small-files", type=int, default=0, metavar="N", help="a bundle of N small files instead")
    parser.add_argument("--serve", nargs=3, metavar=("ARCHIVE", "CERT", "KEY"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve:
        return serve(*args.serve)
    if not args.bench:
        parser.error("the update_path_bench program is required")
    bench = os.path.abspath(args.bench)
    curl_buffer = os.path.join(os.path.dirname(bench), "curl_buffer_bench")

    if args.small_files:
        args.cache = os.path.join(args.cache, f"small-{args.small_files}")
    files = fixture(args.cache, args.small_files)
    archive_size = os.path.getsize(files["bundle.tar.gz"])
    work = os.path.join(args.cache, f"run-{os.getpid()}")
    fresh(work)
    cert, key = certificate(work)
    server = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve", files["bundle.tar.gz"], cert, key],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        port = int(server.stdout.readline().split()[1])
        url = f"https://127.0.0.1:{port}/bundle.tar.gz"
        ours, theirs, loads = [], [], [load_average()]
        for i in range(args.runs + 1):
            # Alternate who goes first, so a drift in the machine's state hits both alike.
            for side in ("ours", "theirs") if i % 2 == 0 else ("theirs", "ours"):
                if side == "ours":
                    r = run_ours(bench, files, url, cert, work)
                    (ours if i else []).append(r)
                else:
                    r = run_theirs(files, url, cert, work, curl_buffer)
                    (theirs if i else []).append(r)
            loads.append(load_average())
            if i == 0:
                check_same_tree(work)
            log(f"run {i}{' (warm-up)' if i == 0 else ''}: ours dl {r_fmt(ours, i, 'download_s')} "
                f"install {r_fmt(ours, i, 'install_s')}")
        # When the server names no length the body grows as it comes: the memory figure for that case.
        chunked = run_ours(bench, files, url.replace("/bundle", "/chunked/bundle"), cert, work)
    finally:
        server.stdin.close()
        server.wait(timeout=30)
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    report(ours, theirs, chunked, archive_size, args.json, loads)
    return 0


def r_fmt(runs, i, key):
    return f"{runs[-1][key]:.3f}s" if i and runs else "-"


def check_same_tree(work):
    """Our installation must produce what tar and bsdtar do."""
    ours = tree(os.path.join(work, "ours", TOP))
    for tool in ("tar", "bsdtar"):
        theirs = tree(os.path.join(work, tool, TOP))
        if ours != theirs:
            diff = sorted(set(ours.items()) ^ set(theirs.items()))[:5]
            raise SystemExit(f"our installation differs from {tool}'s: {diff}")
    log(f"installed tree matches tar's and bsdtar's ({len(ours)} entries)")


def report(ours, theirs, chunked, archive_size, json_path, loads):
    m = lambda runs, key: median(runs, key)
    rows = []

    def row(name, our, their, goal=True):
        """our, their: one figure per run, paired by run. Ratio of the medians, and the pairs' spread."""
        pairs = [o / t for o, t in zip(our, their)]
        rows.append((name, statistics.median(our), statistics.median(their),
                     statistics.median(our) / statistics.median(their), min(pairs), max(pairs), goal))

    col = lambda runs, key: [r[key] for r in runs]
    row("download (vs libcurl into a preallocated buffer)", col(ours, "download_s"), col(theirs, "download_buffer_s"))
    if all("download_shm_s" in r for r in theirs):
        row("download (vs curl -o a file on /dev/shm)", col(ours, "download_s"), col(theirs, "download_shm_s"), False)
    row("  download (vs curl -o /dev/null)", col(ours, "download_s"), col(theirs, "download_s"), False)
    row("verify ED (prehashed), each a process reading the file", col(ours, "verify_ed_process_s"),
        col(theirs, "verify_ed_s"))
    row("verify Ed (legacy), each a process reading the file", col(ours, "verify_legacy_process_s"),
        col(theirs, "verify_legacy_s"))
    # Not like for like: ours on the buffer already in memory, minisign a new process reading the file.
    row("  verify ED in the path's process, buffer in memory", col(ours, "verify_ed_s"), col(theirs, "verify_ed_s"),
        False)
    row("  verify Ed in the path's process, buffer in memory", col(ours, "verify_legacy_s"),
        col(theirs, "verify_legacy_s"), False)
    no_sync = [r["install_s"] - r["install_syncfs_s"] for r in ours]
    row("install, syncfs left out (vs bsdtar -xzf)", no_sync, col(theirs, "install_bsdtar_s"))
    row("install, syncfs included (vs bsdtar -xzf + sync -f)", col(ours, "install_s"),
        [r["install_bsdtar_s"] + r["bsdtar_sync_s"] for r in theirs])
    row("  install, syncfs left out (vs GNU tar -xzf)", no_sync, col(theirs, "install_s"), False)
    row("  install, syncfs included (vs GNU tar -xzf + sync -f)", col(ours, "install_s"),
        [r["install_s"] + r["sync_s"] for r in theirs], False)
    row("  unpack phase alone (vs bsdtar -xzf)", col(ours, "install_unpack_s"), col(theirs, "install_bsdtar_s"),
        False)

    print(f"\nUpdate path, archive {archive_size / MIB:.1f} MiB, {len(ours)} alternating runs each, medians\n")
    print(f"{'':56} {'ours':>9} {'theirs':>9} {'ratio':>7} {'spread':>12}")
    for name, our, their, ratio, low, high, goal in rows:
        verdict = ("ok" if ratio <= GOAL_RATIO else "OVER") if goal else ""
        print(f"{name:56} {our:8.3f}s {their:8.3f}s {ratio:7.2f} {low:5.2f}-{high:<5.2f}  {verdict}")
    print("\ninstall phases (ours, medians): unpack {:.3f}s, syncfs {:.3f}s, chmod+exchange {:.4f}s, "
          "touch+cleanup {:.3f}s; tar's sync -f afterwards {:.3f}s".format(
              m(ours, "install_unpack_s"), m(ours, "install_syncfs_s"), m(ours, "install_swap_s"),
              m(ours, "install_finish_s"), m(theirs, "sync_s")))
    peak = max(r["hwm_install"] for r in ours)
    limit = archive_size + GOAL_EXTRA_MEMORY
    print(f"\npeak RSS over download -> verify -> install: {peak / MIB:.1f} MiB (max of runs); "
          f"archive {archive_size / MIB:.1f} MiB + 64 MiB = {limit / MIB:.1f} MiB  "
          f"{'ok' if peak <= limit else 'OVER'}")
    first = ours[0]
    print(f"  VmHWM at start {first['hwm_start'] / MIB:.1f}, after download {first['hwm_download'] / MIB:.1f}, "
          f"after verify {first['hwm_verify'] / MIB:.1f}, after install {first['hwm_install'] / MIB:.1f} MiB; "
          f"buffer capacity {first['capacity_bytes'] / MIB:.1f} MiB")
    # A child's ru_maxrss counts the forked Python before exec: a reading at that floor means "at most".
    floor = timed(["true"])[1].ru_maxrss * 1024
    print(f"  theirs, each its own process (floor {floor / MIB:.1f} MiB = at most that): "
          f"curl {m(theirs, 'download_rss') / MIB:.1f}, minisign ED {m(theirs, 'verify_ed_rss') / MIB:.1f}, "
          f"minisign Ed {m(theirs, 'verify_legacy_rss') / MIB:.1f}, tar {m(theirs, 'install_rss') / MIB:.1f} MiB")
    print(f"  body without Content-Length (chunked): peak {chunked['hwm_install'] / MIB:.1f} MiB, "
          f"after download {chunked['hwm_download'] / MIB:.1f} MiB, buffer capacity "
          f"{chunked['capacity_bytes'] / MIB:.1f} MiB  {'ok' if chunked['hwm_install'] <= limit else 'OVER'}")
    print(f"\nload average during the runs: {min(loads):.2f}..{max(loads):.2f}")
    print(f"CPU: ours whole path {m(ours, 'cpu_s'):.2f}s; tar -xzf {m(theirs, 'install_cpu_s'):.2f}s; "
          f"bsdtar -xzf {m(theirs, 'install_bsdtar_cpu_s'):.2f}s")
    if json_path:
        with open(json_path, "w") as f:
            json.dump({"archive_bytes": archive_size, "load_average": [min(loads), max(loads)], "rows": rows, "peak_rss": peak, "ours": ours, "theirs": theirs,
                       "chunked": chunked}, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())
