#!/usr/bin/env python3
"""Page-call benchmark: our bridge (the test build's `update_status` over the `ipc` scheme, with the
caller's Origin checked against the grant table) against bridge_peer, a minimal WebKitGTK window that
answers the same call over the engine's script-message channel with a reply.

Both load the same page from one loopback HTTPS server on port 443 (the test build's grants name no
port), served with COOP/COEP headers so `performance.now()` has fine resolution, in windows of the
same size, under a private Xvfb, in alternating runs. The page times 1,000 single calls (p50, p99),
10,000 sequential calls and 10,000 concurrent ones; around each throughput phase it asks the server
for a mark, at which this script reads the main process's CPU time. Standard library only.
"""

import argparse
import contextlib
import http.server
import json
import os
import queue
import shutil
import ssl
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import e2e_env  # noqa: E402
import https_server  # noqa: E402
import startup  # noqa: E402

URL = "https://localhost/app/#/desk"  # the test build's start address
SIZE = "1180x820"  # our main window's size

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>bridge bench</title>
<style>html, body { margin: 0; height: 100%; background: #2a6fdb; font: 16px sans-serif; }</style>
</head><body><p>bridge bench</p>
<script>
"use strict";
const P = new URLSearchParams(location.search);
const LATENCY = CALLS_LATENCY, SEQUENTIAL = CALLS_SEQUENTIAL, CONCURRENT = CALLS_CONCURRENT, WARMUP = CALLS_WARMUP;
const call = window.__QUELTO__
  ? () => window.__QUELTO__.core.invoke("update_status")
  : () => window.webkit.messageHandlers.bench.postMessage({ cmd: "update_status", args: {} });
const mark = (name) => fetch("/mark?name=" + name, { cache: "no-store" });

async function run() {
  const first = await call();
  for (let i = 0; i < WARMUP; ++i) await call();
  const latency = [];
  for (let i = 0; i < LATENCY; ++i) {
    const t = performance.now();
    await call();
    latency.push(performance.now() - t);
  }
  await mark("sequential-start");
  let t = performance.now();
  for (let i = 0; i < SEQUENTIAL; ++i) await call();
  const sequential = performance.now() - t;
  await mark("sequential-end");
  await mark("concurrent-start");
  t = performance.now();
  await Promise.all(Array.from({ length: CONCURRENT }, call));
  const concurrent = performance.now() - t;
  await mark("concurrent-end");
  return { isolated: crossOriginIsolated, first, latency, sequential, concurrent };
}
addEventListener("load", () => {
  run().then((r) => r, (e) => ({ error: String(e) })).then((r) =>
    fetch("/report", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(r) }));
});
</script></body></html>
"""


def thread_cpu_ms(pid, tid):
    with open(f"/proc/{pid}/task/{tid}/schedstat", encoding="ascii") as f:
        return int(f.read().split()[0]) / 1e6


def process_cpu_ms(pid):
    """CPU time of all the process's threads (WebKit's IPC thread among them), in ms. Threads that
    ended meanwhile are missed; the programs keep theirs."""
    total = 0.0
    for tid in os.listdir(f"/proc/{pid}/task"):
        with contextlib.suppress(OSError):
            total += thread_cpu_ms(pid, tid)
    return total


class Server:
    """The page and the feed (no update) over HTTPS on 127.0.0.1:443, in threads of this process:
    /mark reads the running program's main-process CPU time before it answers."""

    def __init__(self, root, cert, key):
        self.reports = queue.Queue()
        self.pid = None
        self.marks = {}
        server = self

        class Handler(https_server.Handler):
            def end_headers(self):
                self.send_header("Cross-Origin-Opener-Policy", "same-origin")
                self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
                super().end_headers()

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path)
                if path.path == "/mark":
                    name = urllib.parse.parse_qs(path.query)["name"][0]
                    server.marks[name] = process_cpu_ms(server.pid)
                    server.marks[name + "-main"] = thread_cpu_ms(server.pid, server.pid)
                    return self._empty(204)
                if path.path == "/desktop/latest.json":
                    return self._empty(204)
                return super().do_GET()

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                server.reports.put(json.loads(self.rfile.read(length)))
                self._empty(204)

            def _empty(self, code):
                self.send_response(code)
                self.send_header("Content-Length", "0")
                self.end_headers()

        self.httpd = https_server.TLSServer(("127.0.0.1", 443), lambda *a: Handler(*a, directory=root))
        self.httpd.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.httpd.tls.load_cert_chain(cert, key)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def run_once(name, argv, env, server, log_path, calls, timeout):
    with open(log_path, "ab") as log:
        log.write(f"===== {name}: {' '.join(argv)}\n".encode())
        log.flush()
        bus, address = startup.start_session_bus(env, log)
        program = None
        try:
            server.marks = {}
            program = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                       env=dict(env, DBUS_SESSION_BUS_ADDRESS=address), start_new_session=True)
            server.pid = program.pid
            deadline = time.monotonic() + timeout
            while True:
                try:
                    report = server.reports.get(timeout=0.2)
                    break
                except queue.Empty:
                    if program.poll() is not None:
                        raise RuntimeError(f"{name} ended early (exit status {program.returncode}); see the log")
                    if time.monotonic() > deadline:
                        raise RuntimeError(f"{name}: no report within {timeout} s; see the log")
        finally:
            e2e_env._stop(program)
            e2e_env._stop(bus)
    if "error" in report:
        raise RuntimeError(f"{name}: the page failed: {report['error']}")
    if not report["isolated"]:
        raise RuntimeError(f"{name}: the page is not cross-origin isolated; timings would be coarse")
    if not isinstance(report["first"], dict) or "version" not in report["first"]:
        raise RuntimeError(f"{name}: unexpected answer {report['first']!r}")
    lat = sorted(report["latency"])
    m = server.marks
    return {
        "program": name,
        "p50_ms": statistics.median(lat),
        "p99_ms": lat[min(len(lat) - 1, int(len(lat) * 0.99))],
        "sequential_per_s": calls["sequential"] / report["sequential"] * 1000,
        "concurrent_per_s": calls["concurrent"] / report["concurrent"] * 1000,
        "cpu_ms_per_call_sequential": (m["sequential-end"] - m["sequential-start"]) / calls["sequential"],
        "cpu_ms_per_call_concurrent": (m["concurrent-end"] - m["concurrent-start"]) / calls["concurrent"],
        "main_thread_ms_per_call_sequential":
            (m["sequential-end-main"] - m["sequential-start-main"]) / calls["sequential"],
    }


# metric, label, better when higher
METRICS = [("p50_ms", "call round trip p50 (ms)", False),
           ("p99_ms", "call round trip p99 (ms)", False),
           ("sequential_per_s", "sequential calls/s", True),
           ("concurrent_per_s", "concurrent calls/s", True),
           ("cpu_ms_per_call_sequential", "main-process CPU/call, seq (ms)", False),
           ("cpu_ms_per_call_concurrent", "main-process CPU/call, conc (ms)", False),
           ("main_thread_ms_per_call_sequential", "  its main thread alone, seq (ms)", False)]


def summarise(pairs, names):
    """Medians of each program, and ours/peer per pair. For throughputs the ratio is peer/ours, so a
    ratio above 1 means ours is slower, whatever the metric."""
    out = {}
    for key, _, higher_better in METRICS:
        ours = [a[key] for a, _ in pairs]
        peer = [b[key] for _, b in pairs]
        ratios = sorted((b / a if higher_better else a / b) for a, b in ((p[0][key], p[1][key]) for p in pairs))
        out[key] = {names[0]: statistics.median(ours), names[1]: statistics.median(peer),
                    "ratio_median": statistics.median(ratios), "ratio_min": ratios[0], "ratio_max": ratios[-1]}
    return out


def print_table(summary, names):
    print(f"{'':34} {names[0]:>18} {names[1]:>12} {'ratio (min..max over pairs)':>32}")
    for key, label, _ in METRICS:
        s = summary[key]
        spread = f"{s['ratio_median']:.2f} ({s['ratio_min']:.2f}..{s['ratio_max']:.2f})"
        print(f"{label:34} {s[names[0]]:18.4f} {s[names[1]]:12.4f} {spread:>32}")
    print("ratio: ours/peer for times and CPU, peer/ours for throughputs: above 1.00 means ours is behind")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", nargs="?", default=os.path.join(HERE, "..", "build", "default", "tests", "e2e",
                                                                     "quelto-e2e-bridge"),
                        help="our bridge test build (default build/default/tests/e2e/quelto-e2e-bridge)")
    parser.add_argument("--peer", default=os.path.join(HERE, "..", "build", "bench", "bench", "bridge_peer"),
                        help="the script-message program (default build/bench/bench/bridge_peer)")
    parser.add_argument("--versus", metavar="PROGRAM",
                        help="compare with another build of ours instead of the peer (to measure a change)")
    parser.add_argument("--pairs", type=int, default=5, help="measured pairs of runs (default 5)")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured pairs first (default 1)")
    parser.add_argument("--calls", type=int, default=10000, help="calls per throughput phase (default 10000)")
    parser.add_argument("--latency-calls", type=int, default=1000, help="timed single calls (default 1000)")
    parser.add_argument("--timeout", type=float, default=120.0, help="longest wait for a run's report, s")
    parser.add_argument("--json", metavar="FILE", help="also write the summary and every run to FILE")
    parser.add_argument("--keep", action="store_true", help="keep the temp folder (programs' output)")
    args = parser.parse_args()

    program, peer = os.path.abspath(args.program), os.path.abspath(args.versus or args.peer)
    for path in (program, peer):
        if not os.access(path, os.X_OK):
            parser.error(f"not an executable: {path} (build it first, see bench/README.md)")
    cert_dir = os.path.join(os.path.dirname(program), "tls")
    if os.environ.get(startup.ISOLATED):
        startup.private_tmp(os.environ[startup.ISOLATED])
    else:
        status = startup.run_isolated(args.keep, __file__)
        if status is None:
            parser.error("needs root and unshare: the page is served on port 443 with the build's certificate path")
        return status

    names = [os.path.basename(program), os.path.basename(peer)]
    if args.versus:
        if os.path.dirname(program) == os.path.dirname(peer):
            parser.error("--versus wants a build in another folder (each build trusts its own folder's certificate)")
        names = ["ours", "versus"]
        commands = {"ours": [program], "versus": [peer]}
    else:
        commands = {names[0]: [program], names[1]: [peer, URL, "--size", SIZE]}
    calls = {"sequential": args.calls, "concurrent": args.calls}
    page = (PAGE.replace("CALLS_LATENCY", str(args.latency_calls)).replace("CALLS_SEQUENTIAL", str(args.calls))
            .replace("CALLS_CONCURRENT", str(args.calls)).replace("CALLS_WARMUP", "300"))

    with startup.BenchEnv("bridge-bench", None, cert_dir, 443, keep=args.keep) as env:
        pair = startup.private_cert(cert_dir, env.tmp)
        if args.versus:  # the other build trusts the same certificate at its own path
            startup.private_cert_at(pair, os.path.join(os.path.dirname(peer), "tls"))
        root = env._dir("pages")
        os.makedirs(os.path.join(root, "app"), exist_ok=True)
        with open(os.path.join(root, "app", "index.html"), "w", encoding="utf-8") as f:
            f.write(page)
        log_path = os.path.join(env.tmp, "programs.log")
        server = Server(root, *pair)
        pairs = []
        try:
            for i in range(args.warmup + args.pairs):
                # Alternate which goes first, so drift on the machine hits both alike.
                order = names if i % 2 == 0 else names[::-1]
                results = {}
                for name in order:
                    results[name] = run_once(name, commands[name], env.env(), server, log_path, calls, args.timeout)
                    time.sleep(0.3)
                measured = i >= args.warmup
                a, b = results[names[0]], results[names[1]]
                print(f"[{'pair' if measured else 'warm-up'} {i + 1 - (args.warmup if measured else 0)}] "
                      f"p50 {a['p50_ms']:.3f} / {b['p50_ms']:.3f} ms, seq {a['sequential_per_s']:.0f} / "
                      f"{b['sequential_per_s']:.0f}/s, conc {a['concurrent_per_s']:.0f} / {b['concurrent_per_s']:.0f}/s, "
                      f"CPU {a['cpu_ms_per_call_sequential']:.4f} / {b['cpu_ms_per_call_sequential']:.4f} ms",
                      file=sys.stderr, flush=True)
                if measured:
                    pairs.append((a, b))
        finally:
            server.close()

    summary = summarise(pairs, names)
    print_table(summary, names)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"commands": commands, "summary": summary, "pairs": pairs}, f, indent=2)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RuntimeError as e:
        print(f"bridge_roundtrip.py: {e}", file=sys.stderr)
        sys.exit(1)
