#!/usr/bin/env python3
"""Page-call benchmark: our bridge (the test build's `update_status` over the `ipc` scheme, with the
caller's Origin checked against the grant table) against bridge_peer, a minimal WebKitGTK window, once
for each level of the engine's page-to-native paths:

  scheme   a plain custom-scheme handler answering from a memory stream: the same mechanism as ours
  message  the script-message channel with a reply: the fastest channel, with no caller identity
  empty    the script-message channel replied to at once with nothing: the engine's floor

All load the same page from one loopback HTTPS server on port 443 (the test build's grants name no
port), served with COOP/COEP headers so `performance.now()` has fine resolution, in windows of the
same size, under a private Xvfb, in rounds that rotate which program goes first. The page waits until
the program's processes have gone idle (the engine renders for seconds after the load event), then
times single calls (p50; p99 only from 10,000 calls or more), sequential calls and concurrent ones;
around each throughput phase it asks the server for a mark, at which this script reads the CPU time of
the main process, of its main thread, and of the whole process tree (web and network processes too).
The peers answer with the bytes ours answered. Standard library only.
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
PEERS = ("scheme", "message", "empty")
MIN_P99_CALLS = 10000  # fewer timed calls give a p99 that is mostly noise
IDLE_AFTER = 2.0  # the engine's rendering after load starts about 1.5 s in: no idle window before this, s
IDLE_CPU = 0.05  # then the tree counts as idle below this many cores...
IDLE_FOR = 1.0  # ...for this long, in s
IDLE_MAX = 30.0  # longest wait for it, s

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>bridge bench</title>
<style>html, body { margin: 0; height: 100%; background: #2a6fdb; font: 16px sans-serif; }</style>
</head><body><p>bridge bench</p>
<script>
"use strict";
const LATENCY = CALLS_LATENCY, SEQUENTIAL = CALLS_SEQUENTIAL, CONCURRENT = CALLS_CONCURRENT, WARMUP = CALLS_WARMUP;
const channel = new URLSearchParams(location.search).get("peer");
// The scheme peer is called the way our page script calls ours: a POST with a JSON body, the
// answer read as text and parsed.
async function schemeCall(cmd, args) {
  const response = await fetch("peer://localhost/" + encodeURIComponent(cmd), {
    method: "POST", body: JSON.stringify(args ?? {}), headers: { "Content-Type": "application/json" } });
  const value = JSON.parse(await response.text());
  if (response.status !== 200) throw value;
  return value;
}
const call = window.__QUELTO__ ? () => window.__QUELTO__.core.invoke("update_status")
  : channel === "scheme" ? () => schemeCall("update_status")
  : () => window.webkit.messageHandlers.bench.postMessage({ cmd: "update_status", args: {} });
const mark = (name) => fetch("/mark?name=" + name, { cache: "no-store" });

let phase = "idle";
async function run() {
  // Answers when the program's processes have gone idle: the engine's rendering after load is over.
  const idle = await (await fetch("/idle", { cache: "no-store" })).json();
  phase = "calls";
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
  return { isolated: crossOriginIsolated, idle, first, answer: JSON.stringify(first) ?? "undefined", latency,
           sequential, concurrent };
}
addEventListener("load", () => {
  run().then((r) => r, (e) => ({ error: phase + ": " + String(e) })).then((r) =>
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
    with contextlib.suppress(OSError):
        for tid in os.listdir(f"/proc/{pid}/task"):
            with contextlib.suppress(OSError):
                total += thread_cpu_ms(pid, tid)
    return total


def tree_cpu_ms(pid):
    """CPU time of the program and every process it started (WebKit's web and network processes)."""
    return sum(process_cpu_ms(p) for p in startup.process_tree(pid))


def wait_until_idle(pid):
    """Waits until the process tree of `pid` has used less than IDLE_CPU cores for IDLE_FOR seconds,
    counting from IDLE_AFTER seconds on. Gives the seconds waited, whether it went idle before
    IDLE_MAX, and the busiest 0.5 s seen meanwhile (in cores: the rendering that was waited out)."""
    start = time.monotonic()
    samples = [(start, tree_cpu_ms(pid))]
    settled = False
    while time.monotonic() - start < IDLE_MAX:
        time.sleep(0.1)
        now = time.monotonic()
        samples.append((now, tree_cpu_ms(pid)))
        window = [s for s in samples if s[0] >= max(start + IDLE_AFTER, now - IDLE_FOR) - 1e-3]
        if len(window) < 2:
            continue
        (t_a, c_a), (t_b, c_b) = window[0], window[-1]
        if t_b - t_a >= IDLE_FOR * 0.95 and (c_b - c_a) / 1000 / (t_b - t_a) < IDLE_CPU:
            settled = True
            break
    busiest = max(((b[1] - a[1]) / 1000 / (b[0] - a[0]) for a, b in zip(samples, samples[5:])), default=0.0)
    return round(time.monotonic() - start, 2), settled, round(busiest, 2)


class Server:
    """The page and the feed (no update) over HTTPS on 127.0.0.1:443, in threads of this process:
    /idle answers once the running program has gone idle; /mark reads its CPU times before it answers."""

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
                    server.marks[name + "-tree"] = tree_cpu_ms(server.pid)
                    server.marks[name] = process_cpu_ms(server.pid)
                    server.marks[name + "-main"] = thread_cpu_ms(server.pid, server.pid)
                    return self._empty(204)
                if path.path == "/idle":
                    waited, settled, busiest = wait_until_idle(server.pid)
                    body = json.dumps({"waited_s": waited, "settled": settled, "busiest_cores": busiest}).encode()
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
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
        load_before = startup.load_average()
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
    lat = sorted(report["latency"])
    m = server.marks
    result = {
        "program": name,
        "answer": report["answer"],
        "idle_wait_s": report["idle"]["waited_s"],
        "idle_settled": report["idle"]["settled"],
        "busiest_cores_before_idle": report["idle"]["busiest_cores"],
        "load_average": [load_before, startup.load_average()],
        "p50_ms": statistics.median(lat),
        "sequential_per_s": calls["sequential"] / report["sequential"] * 1000,
        "concurrent_per_s": calls["concurrent"] / report["concurrent"] * 1000,
    }
    if len(lat) >= MIN_P99_CALLS:
        result["p99_ms"] = lat[min(len(lat) - 1, int(len(lat) * 0.99))]
    for phase in ("sequential", "concurrent"):
        for suffix, key in (("-tree", "tree"), ("", "main_process"), ("-main", "main_thread")):
            result[f"{key}_cpu_ms_per_call_{phase}"] = (m[f"{phase}-end{suffix}"] - m[f"{phase}-start{suffix}"]) / calls[phase]
    return result


# metric, label, better when higher
METRICS = [("p50_ms", "call round trip p50 (ms)", False),
           ("p99_ms", f"call round trip p99 (ms, >= {MIN_P99_CALLS} calls)", False),
           ("sequential_per_s", "sequential calls/s", True),
           ("concurrent_per_s", "concurrent calls/s", True),
           ("tree_cpu_ms_per_call_sequential", "process-tree CPU/call, seq (ms)", False),
           ("tree_cpu_ms_per_call_concurrent", "process-tree CPU/call, conc (ms)", False),
           ("main_process_cpu_ms_per_call_sequential", "main-process CPU/call, seq (ms)", False),
           ("main_process_cpu_ms_per_call_concurrent", "main-process CPU/call, conc (ms)", False),
           ("main_thread_cpu_ms_per_call_sequential", "  its main thread alone, seq (ms)", False)]


def summarise(rounds, ours, peers):
    """Medians of each program, and for each peer ours/peer per round with the median and spread of
    those ratios. For throughputs the ratio is peer/ours, so above 1 means ours is behind."""
    out = {"programs": {}, "ratios": {}}
    names = [ours] + peers
    for name in names:
        runs = [r[name] for r in rounds]
        out["programs"][name] = {key: statistics.median([r[key] for r in runs]) for key, _, _ in METRICS
                                 if all(key in r for r in runs)}
        out["programs"][name]["idle_wait_s_median"] = statistics.median([r["idle_wait_s"] for r in runs])
        out["programs"][name]["idle_settled_runs"] = sum(r["idle_settled"] for r in runs)
        out["programs"][name]["busiest_cores_before_idle_median"] = statistics.median(
            [r["busiest_cores_before_idle"] for r in runs])
        out["programs"][name]["answer_bytes"] = len(runs[0]["answer"].encode())
    for peer in peers:
        out["ratios"][peer] = {}
        for key, _, higher_better in METRICS:
            if not all(key in r[ours] and key in r[peer] for r in rounds):
                continue
            ratios = sorted((r[peer][key] / r[ours][key]) if higher_better else (r[ours][key] / r[peer][key])
                            for r in rounds)
            out["ratios"][peer][key] = {"median": statistics.median(ratios), "min": ratios[0], "max": ratios[-1]}
    loads = [v for r in rounds for run in r.values() for v in run["load_average"]]
    out["load_average"] = [min(loads), max(loads)]
    out["rounds"] = len(rounds)
    return out


def print_table(summary, ours, peers):
    programs = summary["programs"]
    print(f"{'':44}" + "".join(f"{n:>18}" for n in [ours] + peers))
    for key, label, _ in METRICS:
        if key not in programs[ours]:
            continue
        print(f"{label:44}" + "".join(f"{programs[n].get(key, float('nan')):18.4f}" for n in [ours] + peers))
    print(f"{'answer (bytes)':44}" + "".join(f"{programs[n]['answer_bytes']:18d}" for n in [ours] + peers))
    print(f"{'wait for idle after load (s, median)':44}"
          + "".join(f"{programs[n]['idle_wait_s_median']:18.2f}" for n in [ours] + peers))
    print(f"{'  busiest 0.5 s meanwhile (cores, median)':44}"
          + "".join(f"{programs[n]['busiest_cores_before_idle_median']:18.2f}" for n in [ours] + peers))
    print(f"\nratios, median (min..max over rounds): ours/peer for times and CPU, peer/ours for throughputs;"
          f" above 1.00 means ours is behind")
    print(f"{'':44}" + "".join(f"{'vs ' + p:>22}" for p in peers))
    for key, label, _ in METRICS:
        if key not in summary["ratios"][peers[0]]:
            continue
        cells = []
        for p in peers:
            r = summary["ratios"][p].get(key)
            cells.append(f"{r['median']:.2f} ({r['min']:.2f}..{r['max']:.2f})" if r else "")
        print(f"{label:44}" + "".join(f"{c:>22}" for c in cells))
    low, high = summary["load_average"]
    print(f"\nload average during the runs: {low:.2f}..{high:.2f}")
    unsettled = {n: summary["rounds"] - programs[n]["idle_settled_runs"] for n in programs
                 if programs[n]["idle_settled_runs"] < summary["rounds"]}
    if unsettled:
        print(f"runs that never went idle (timed after {IDLE_MAX:.0f} s anyway): {unsettled}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", nargs="?", default=os.path.join(HERE, "..", "build", "default", "tests", "e2e",
                                                                     "quelto-e2e-bridge"),
                        help="our bridge test build (default build/default/tests/e2e/quelto-e2e-bridge)")
    parser.add_argument("--peer", default=os.path.join(HERE, "..", "build", "bench", "bench", "bridge_peer"),
                        help="the reference program (default build/bench/bench/bridge_peer)")
    parser.add_argument("--channels", default=",".join(PEERS),
                        help=f"the peer's channels to compare with, comma-separated (default {','.join(PEERS)})")
    parser.add_argument("--versus", metavar="PROGRAM",
                        help="compare with another build of ours instead of the peers (to measure a change)")
    parser.add_argument("--rounds", "--pairs", type=int, default=7, dest="rounds",
                        help="measured rounds, each running every program once (default 7)")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured rounds first (default 1)")
    parser.add_argument("--calls", type=int, default=10000, help="calls per throughput phase (default 10000)")
    parser.add_argument("--latency-calls", type=int, default=MIN_P99_CALLS,
                        help=f"timed single calls (default {MIN_P99_CALLS}; p99 is left out below that)")
    parser.add_argument("--timeout", type=float, default=180.0, help="longest wait for a run's report, s")
    parser.add_argument("--json", metavar="FILE", help="also write the summary and every run to FILE")
    parser.add_argument("--keep", action="store_true", help="keep the temp folder (programs' output)")
    args = parser.parse_args()

    program, peer = os.path.abspath(args.program), os.path.abspath(args.versus or args.peer)
    for path in (program, peer):
        if not os.access(path, os.X_OK):
            parser.error(f"not an executable: {path} (build it first, see bench/README.md)")
    channels = [c for c in args.channels.split(",") if c]
    if not channels or any(c not in PEERS for c in channels):
        parser.error(f"--channels takes some of {','.join(PEERS)}")
    cert_dir = os.path.join(os.path.dirname(program), "tls")
    if os.environ.get(startup.ISOLATED):
        startup.private_tmp(os.environ[startup.ISOLATED])
    else:
        status = startup.run_isolated(args.keep, __file__)
        if status is None:
            parser.error("needs root and unshare: the page is served on port 443 with the build's certificate path")
        return status

    ours = os.path.basename(program)
    if args.versus:
        if os.path.dirname(program) == os.path.dirname(peer):
            parser.error("--versus wants a build in another folder (each build trusts its own folder's certificate)")
        ours, peers = "ours", ["versus"]
        commands = {"ours": [program], "versus": [peer]}
    else:
        peers = channels
        commands = {ours: [program]}
        for channel in channels:
            # The peer answers with our answer's text, which the first run of ours gives.
            commands[channel] = [peer, URL.replace("/#", f"/?peer={channel}#"), "--size", SIZE, "--channel", channel,
                                 "--trust", os.path.join(cert_dir, "cert.pem")]
    calls = {"sequential": args.calls, "concurrent": args.calls}
    page = (PAGE.replace("CALLS_LATENCY", str(args.latency_calls)).replace("CALLS_SEQUENTIAL", str(args.calls))
            .replace("CALLS_CONCURRENT", str(args.calls)).replace("CALLS_WARMUP", "300"))

    names = [ours] + peers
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
        rounds, our_answer = [], None
        try:
            for i in range(args.warmup + args.rounds):
                # Rotate which goes first, so drift on the machine hits all alike; ours first in the
                # first round, so the peers can be given its answer.
                order = names[i % len(names):] + names[:i % len(names)]
                results = {}
                for name in order:
                    argv = commands[name]
                    if name in PEERS and name != "empty":
                        argv = argv + ["--answer", our_answer]
                    results[name] = run_once(name, argv, env.env(), server, log_path, calls, args.timeout)
                    if name == ours and our_answer is None:
                        our_answer = results[name]["answer"]
                    time.sleep(0.3)
                for name in peers:
                    # The same value and size; the script-message channel may give the keys in another order.
                    theirs = results[name]["answer"]
                    if name != "empty" and not args.versus and (json.loads(theirs) != json.loads(our_answer)
                                                                 or len(theirs) != len(our_answer)):
                        raise RuntimeError(f"{name} answered {theirs!r}, ours {our_answer!r}")
                measured = i >= args.warmup
                a = results[ours]
                print(f"[{'round' if measured else 'warm-up'} {i + 1 - (args.warmup if measured else 0)}] "
                      + "; ".join(f"{n}: p50 {results[n]['p50_ms']:.3f} ms, seq {results[n]['sequential_per_s']:.0f}/s, "
                                  f"tree CPU {results[n]['tree_cpu_ms_per_call_sequential']:.4f} ms, "
                                  f"idle after {results[n]['idle_wait_s']:.1f} s "
                                  f"(busiest {results[n]['busiest_cores_before_idle']:.2f} cores)" for n in names)
                      + f"; load {a['load_average'][0]:.2f}", file=sys.stderr, flush=True)
                if measured:
                    rounds.append(results)
        finally:
            server.close()

    summary = summarise(rounds, ours, peers)
    print_table(summary, ours, peers)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"commands": commands, "summary": summary, "rounds": rounds}, f, indent=2)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RuntimeError as e:
        print(f"bridge_roundtrip.py: {e}", file=sys.stderr)
        sys.exit(1)
