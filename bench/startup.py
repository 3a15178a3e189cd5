#!/usr/bin/env python3
"""Start-up benchmark: our test build against a minimal WebKitGTK browser on the same page, in a
window of the same size: bridge_peer (ours, built with the benches) by default, or surf.

Both programs load https://localhost:<port>/app/#/desk from one loopback HTTPS server, in
alternating runs (which goes first alternates too) under a private Xvfb. The page, once its `load`
event fires, requests /loaded from the server, which timestamps the request: start-up is process
start to that arrival, measured the same way for both. Both write start-up trace points on standard
error ("startup-trace <CLOCK_MONOTONIC ns> <point>"), read here as ms since the launch. While a
program runs, the PSS of its whole process tree (WebKit runs helper processes) is summed every
--interval seconds until load finished plus --settle seconds. The load average is recorded with
every run. Standard library only.
"""

import argparse
import contextlib
import json
import multiprocessing
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import e2e_env  # noqa: E402
import https_server  # noqa: E402

GOAL_RATIO = 1.00  # start-up, ours / the minimal browser's
GOAL_PSS_RATIO = 1.00  # peak PSS of the process tree
SIZE = "1180x820"  # our main window's size

# The page reports its own navigation timings with the beacon, so a slow run can be split into
# "before the engine started navigating" and "the page load itself".
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>start-up bench</title>
<style>html, body { margin: 0; height: 100%; background: #12c456; font: 16px sans-serif; }</style>
</head><body><p>start-up bench</p>
<script>
addEventListener("load", () => {
  const n = performance.getEntriesByType("navigation")[0] || {};
  const q = new URLSearchParams({
    t: performance.now().toFixed(1),
    origin: performance.timeOrigin.toFixed(1),
    request: (n.requestStart || 0).toFixed(1),
    response: (n.responseEnd || 0).toFixed(1),
    dcl: (n.domContentLoadedEventStart || 0).toFixed(1),
  });
  fetch("/loaded?" + q, {cache: "no-store"}).catch(() => {});
});
</script></body></html>
"""


# ---- the server (its own process, so sampling in this one can't delay its timestamps)

def _serve(root, cert, key, port, events):
    import functools

    class Handler(https_server.Handler):
        def do_GET(self):
            # Both clocks are CLOCK_MONOTONIC, so this compares with the launch time in the parent.
            events.put((time.monotonic(), self.path))
            if self.path.startswith("/loaded"):
                self.send_response(204)
                self.end_headers()
                return
            super().do_GET()

    import ssl
    server = https_server.TLSServer(("127.0.0.1", port), functools.partial(Handler, directory=root))
    server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.tls.load_cert_chain(cert, key)
    events.put((time.monotonic(), "ready"))
    server.serve_forever()


class Server:
    def __init__(self, root, cert, key, port):
        ctx = multiprocessing.get_context("fork")
        self.events = ctx.Queue()
        self.process = ctx.Process(target=_serve, args=(root, cert, key, port, self.events), daemon=True)

    def __enter__(self):
        self.process.start()
        try:
            _, what = self.events.get(timeout=10)
        except Exception:
            self.__exit__()
            raise RuntimeError("the HTTPS server did not start (port taken? certificate and key not matching?)")
        assert what == "ready"
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.join(5)

    def drain(self):
        """Requests that arrived since the last call, as (monotonic time, path)."""
        out = []
        with contextlib.suppress(Exception):
            while True:
                out.append(self.events.get_nowait())
        return out


# ---- the process tree

def _processes():
    """pid -> (parent pid, session id) of every process."""
    out = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        with contextlib.suppress(OSError, ValueError, IndexError):
            with open(f"/proc/{name}/stat", "rb") as f:
                stat = f.read()
            # The name field may hold spaces and parentheses: the fields after its last ')' are safe.
            fields = stat[stat.rindex(b")") + 2:].split()
            out[int(name)] = (int(fields[1]), int(fields[3]))
    return out


def process_tree(root, processes=None):
    """`root`, its descendants, and whatever was reparented away but stayed in its session (it was
    started with a session of its own): bus-activated services double-fork to init, for one."""
    processes = processes if processes is not None else _processes()
    children = {}
    for pid, (ppid, _) in processes.items():
        children.setdefault(ppid, []).append(pid)
    tree, todo = set(), [root] + [pid for pid, (_, sid) in processes.items() if sid == root]
    while todo:
        pid = todo.pop()
        if pid in processes and pid not in tree:
            tree.add(pid)
            todo.extend(children.get(pid, ()))
    return sorted(tree)


def _status_kib(pid, field):
    with open(f"/proc/{pid}/status", encoding="ascii", errors="replace") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup", encoding="ascii", errors="replace") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def cpu_ms(pid):
    """CPU time the process has used so far, in ms (schedstat is in ns, finer than stat's ticks)."""
    with open(f"/proc/{pid}/schedstat", encoding="ascii") as f:
        return int(f.read().split()[0]) / 1e6


def comm(pid):
    with contextlib.suppress(OSError), open(f"/proc/{pid}/comm", encoding="utf-8", errors="replace") as f:
        return f.read().strip()
    return "?"


# ---- one run

def start_session_bus(env, log):
    """A fresh session bus per run, started before the clock does, so neither program pays for it."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=log, env=env, start_new_session=True)
    address = bus.stdout.readline().decode().strip()
    if not address:
        e2e_env._stop(bus)
        raise RuntimeError("dbus-daemon did not start")
    return bus, address


def load_average():
    """The machine's 1-minute load average: other work skews every figure taken meanwhile."""
    with open("/proc/loadavg", encoding="ascii") as f:
        return float(f.read().split()[0])


TRACE = "startup-trace "
NAVIGATION = "navigation decision"  # the engine asks whether the first navigation may go ahead


def trace_points(output, t0):
    """The programs' start-up trace lines ("startup-trace <CLOCK_MONOTONIC ns> <name>"), as ms since
    launch by name; the first of each name counts."""
    points = {}
    for line in output.decode(errors="replace").splitlines():
        if line.startswith(TRACE):
            ns, _, name = line[len(TRACE):].partition(" ")
            with contextlib.suppress(ValueError):
                points.setdefault(name.strip(), round(int(ns) / 1e6 - t0 * 1000, 2))
    return points


def run_once(name, argv, env, server, log_path, interval, settle, timeout):
    with open(log_path, "ab") as log, tempfile.TemporaryFile() as output:
        log.write(f"===== {name}: {' '.join(argv)}\n".encode())
        log.flush()
        bus, address = start_session_bus(env, log)
        program = None
        load_before = load_average()
        try:
            server.drain()
            run_env = dict(env, DBUS_SESSION_BUS_ADDRESS=address)
            t0_wall, t0 = time.time(), time.monotonic()
            program = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                       env=run_env, start_new_session=True)
            result = _watch(program, bus, server, t0, t0_wall, interval, settle, timeout)
        finally:
            e2e_env._stop(program)
            e2e_env._stop(bus)
            output.seek(0)
            text = output.read()
            log.write(text)
    result["program"] = name
    result["trace_ms"] = trace_points(text, t0)
    result["load_average"] = [load_before, load_average()]
    return result


def _sample(root, cpu=None):
    """PSS in KiB of each process of `root`'s tree, by "pid name"; the main process's VmHWM. With
    a dict `cpu`, also the CPU ms of each process."""
    parts, hwm = {}, 0
    for pid in process_tree(root):
        with contextlib.suppress(OSError, ValueError):
            label = f"{pid} {comm(pid)}"
            parts[label] = pss_kib(pid)
            if cpu is not None:
                cpu[label] = round(cpu_ms(pid), 1)
            if pid == root:
                hwm = _status_kib(pid, "VmHWM")
    return parts, hwm


def _watch(program, bus, server, t0, t0_wall, interval, settle, timeout):
    requests, first_request, loaded, beacon = [], None, None, {}
    peak, peak_parts, main_hwm, bus_peak, bus_peak_parts, cpu_at_load = 0, {}, 0, 0, {}, None
    deadline, stop_at = t0 + timeout, None
    while True:
        for t, path in server.drain():
            requests.append((round((t - t0) * 1000, 1), path))
            if first_request is None and path.startswith("/app/"):
                first_request = t
            if loaded is None and path.startswith("/loaded"):
                loaded = t
                beacon = {k: float(v[0]) for k, v in urllib.parse.parse_qs(urllib.parse.urlsplit(path).query).items()}
                stop_at = loaded + settle
        if program.poll() is not None:
            raise RuntimeError(f"the program ended early (exit status {program.returncode})")

        # CPU used by the tree up to load finished: where a slow start went busy rather than waiting.
        # Taken at the first sample after the beacon, so up to one interval late.
        cpu = {} if loaded is not None and cpu_at_load is None else None
        parts, hwm = _sample(program.pid, cpu)
        if cpu is not None:
            cpu_at_load = cpu
        main_hwm = max(main_hwm, hwm)
        if sum(parts.values()) > peak:
            peak, peak_parts = sum(parts.values()), parts
        # Services the bus started on the program's behalf (the accessibility bus): apart, since a
        # desktop session already runs them.
        parts, _ = _sample(bus.pid)
        parts = {k: v for k, v in parts.items() if not k.startswith(f"{bus.pid} ")}
        if sum(parts.values()) > bus_peak:
            bus_peak, bus_peak_parts = sum(parts.values()), parts

        now = time.monotonic()
        if stop_at is not None and now >= stop_at:
            break
        if now > deadline:
            raise RuntimeError(f"no load beacon within {timeout} s (requests seen: {requests}); see the log")
        time.sleep(interval)

    result = {
        "startup_ms": (loaded - t0) * 1000,
        "first_request_ms": (first_request - t0) * 1000 if first_request else None,
        "peak_pss_mib": peak / 1024,
        "peak_pss_by_process_mib": {k: round(v / 1024, 1) for k, v in peak_parts.items()},
        "main_peak_rss_mib": main_hwm / 1024,
        "bus_services_peak_pss_mib": bus_peak / 1024,
        "bus_services_by_process_mib": {k: round(v / 1024, 1) for k, v in bus_peak_parts.items()},
        "cpu_ms_at_load": sum(cpu_at_load.values()),
        "cpu_ms_at_load_by_process": cpu_at_load,
        "requests_ms": requests,
    }
    if "origin" in beacon:
        # Wall clocks of this process and the web process: good to a millisecond or so.
        nav = beacon["origin"] - t0_wall * 1000
        result["page"] = {"navigation_start_ms": nav, "request_start_ms": nav + beacon.get("request", 0),
                          "response_end_ms": nav + beacon.get("response", 0),
                          "dom_content_loaded_ms": nav + beacon.get("dcl", 0), "load_event_ms": nav + beacon["t"]}
    return result


# ---- certificate, environment, report

ISOLATED = "QUELTO_BENCH_ISOLATED"


def run_isolated(keep, script=None):
    """Runs this script again in private network and mount namespaces, so what is fixed in the test
    build (port, certificate path, the single-instance socket in /tmp) clashes neither with e2e
    tests nor with a test build someone runs meanwhile, and the build folder is never written.
    None when namespaces aren't available (not root, say)."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return None
    unshare = ["unshare", "--net", "--mount", "--propagation", "private", "--"]
    if subprocess.run(unshare + ["true"], stderr=subprocess.DEVNULL).returncode != 0:
        return None
    script = os.path.abspath(script or __file__)
    work = tempfile.mkdtemp(prefix="quelto-bench-ns-")
    try:
        return subprocess.run(unshare + [sys.executable, script] + sys.argv[1:],
                              env=dict(os.environ, **{ISOLATED: work})).returncode
    finally:
        if keep:
            print(f"{os.path.basename(script)}: files kept in {work}/tmp", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


def private_tmp(work):
    """Inside the namespaces: a /tmp of our own (kept in `work` on the real one), loopback up."""
    os.makedirs(os.path.join(work, "tmp"), mode=0o1777, exist_ok=True)
    os.chmod(os.path.join(work, "tmp"), 0o1777)
    subprocess.run(["mount", "--bind", os.path.join(work, "tmp"), "/tmp"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def private_cert(cert_dir, tmp):
    """Inside the namespaces: a fresh certificate mounted over `cert_dir`."""
    mine = os.path.join(tmp, "tls")
    pair = https_server.make_cert(mine)
    os.makedirs(cert_dir, exist_ok=True)  # only if the e2e tests never ran in this build
    subprocess.run(["mount", "--bind", mine, cert_dir], check=True)
    return pair


def private_cert_at(pair, cert_dir):
    """Inside the namespaces: the certificate of `pair` mounted over another build's `cert_dir` too."""
    os.makedirs(cert_dir, exist_ok=True)
    subprocess.run(["mount", "--bind", os.path.dirname(pair[0]), cert_dir], check=True)


def usable_cert(cert_dir):
    """The test certificate the build trusts, if it is there and valid for another hour."""
    cert, key = os.path.join(cert_dir, "cert.pem"), os.path.join(cert_dir, "key.pem")
    if not (os.path.exists(cert) and os.path.exists(key)):
        return None
    ok = subprocess.run(["openssl", "x509", "-checkend", "3600", "-noout", "-in", cert],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    return (cert, key) if ok else None


class BenchEnv(e2e_env.Env):
    """Xvfb, temp HOME/XDG and the environment of the e2e tests; the server is ours (timestamps)."""

    def __enter__(self):
        self.tmp = tempfile.mkdtemp(prefix="quelto-bench-")
        self.home = self._dir("home")
        self.xdg = {k: self._dir(v) for k, v in (
            ("XDG_CONFIG_HOME", "home/.config"), ("XDG_DATA_HOME", "home/.local/share"),
            ("XDG_CACHE_HOME", "home/.cache"), ("XDG_STATE_HOME", "home/.local/state"),
            ("XDG_RUNTIME_DIR", "runtime"))}
        os.chmod(self.xdg["XDG_RUNTIME_DIR"], 0o700)
        self.opened_file = os.path.join(self.tmp, "opened-urls.txt")
        try:
            self._install_fake_browser()
            self._start_xvfb()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self


def median(values):
    return statistics.median(values) if values else float("nan")


def summarise(runs, names):
    summary = {}
    for name in names:
        mine = [r for r in runs if r["program"] == name]
        summary[name] = {
            "runs": len(mine),
            "startup_ms_median": median([r["startup_ms"] for r in mine]),
            "startup_ms_all": [round(r["startup_ms"], 1) for r in mine],
            "first_request_ms_median": median([r["first_request_ms"] for r in mine if r["first_request_ms"]]),
            "navigation_start_ms_median": median([r["page"]["navigation_start_ms"] for r in mine if "page" in r]),
            "peak_pss_mib_median": median([r["peak_pss_mib"] for r in mine]),
            "main_peak_rss_mib_median": median([r["main_peak_rss_mib"] for r in mine]),
            "bus_services_peak_pss_mib_median": median([r["bus_services_peak_pss_mib"] for r in mine]),
            "cpu_ms_at_load_median": median([r["cpu_ms_at_load"] for r in mine]),
            "load_average": [min(min(r["load_average"]) for r in mine), max(max(r["load_average"]) for r in mine)],
            # Each trace point's median, ms since launch, in the order reached.
            "trace_ms_median": {point: median([r["trace_ms"][point] for r in mine if point in r["trace_ms"]])
                                for point in sorted({p for r in mine for p in r["trace_ms"]},
                                                    key=lambda p: median([r["trace_ms"][p] for r in mine
                                                                          if p in r["trace_ms"]]))},
        }
    ours, theirs = summary[names[0]], summary[names[1]]
    summary["ratio"] = {
        "startup": ours["startup_ms_median"] / theirs["startup_ms_median"],
        "peak_pss": ours["peak_pss_mib_median"] / theirs["peak_pss_mib_median"],
        "main_peak_rss": ours["main_peak_rss_mib_median"] / theirs["main_peak_rss_mib_median"],
    }
    # Runs alternate, so the i-th run of each program forms a pair; the ratio's spread over pairs
    # says how far one figure can be trusted.
    pairs = list(zip([r for r in runs if r["program"] == names[0]], [r for r in runs if r["program"] == names[1]]))
    summary["ratio_spread"] = {}
    for key, field in (("startup", "startup_ms"), ("peak_pss", "peak_pss_mib")):
        ratios = sorted(a[field] / b[field] for a, b in pairs)
        summary["ratio_spread"][key] = {"min": ratios[0], "median": statistics.median(ratios), "max": ratios[-1],
                                        "all": [round(r, 3) for r in ratios]}
    # Our own share of start-up: how much later than the peer ours asks for its first navigation.
    later = sorted(a["trace_ms"][NAVIGATION] - b["trace_ms"][NAVIGATION] for a, b in pairs
                   if NAVIGATION in a["trace_ms"] and NAVIGATION in b["trace_ms"])
    if later:
        summary["navigation_later_ms"] = {"min": later[0], "median": statistics.median(later), "max": later[-1],
                                          "all": [round(v, 1) for v in later]}
    summary["goal"] = {"startup_ratio_max": GOAL_RATIO, "peak_pss_ratio_max": GOAL_PSS_RATIO,
                       "met": summary["ratio"]["startup"] <= GOAL_RATIO
                       and summary["ratio"]["peak_pss"] <= GOAL_PSS_RATIO}
    return summary


def print_table(summary, names):
    a, b = names
    rows = [("start-up median (ms)", "startup_ms_median", "startup"),
            ("  first page request (ms)", "first_request_ms_median", None),
            ("  navigation start (ms)", "navigation_start_ms_median", None),
            ("  CPU of the tree by then (ms)", "cpu_ms_at_load_median", None),
            ("peak PSS, process tree (MiB)", "peak_pss_mib_median", "peak_pss"),
            ("peak RSS, main process (MiB)", "main_peak_rss_mib_median", "main_peak_rss"),
            ("bus services' PSS, apart (MiB)", "bus_services_peak_pss_mib_median", None)]
    print(f"{'':30} {a:>12} {b:>12} {'ours/' + b:>12}")
    for label, key, ratio in rows:
        r = f"{summary['ratio'][ratio]:.2f}" if ratio else ""
        print(f"{label:30} {summary[a][key]:12.1f} {summary[b][key]:12.1f} {r:>12}")
    for name in names:
        print(f"{name} start-up runs (ms): {', '.join(f'{v:.0f}' for v in summary[name]['startup_ms_all'])}")
    for key, label in (("startup", "start-up"), ("peak_pss", "peak PSS")):
        spread = summary["ratio_spread"][key]
        print(f"{label} ratio per pair: median {spread['median']:.2f}, {spread['min']:.2f}..{spread['max']:.2f} "
              f"({', '.join(f'{v:.2f}' for v in spread['all'])})")
    print("start-up trace, medians in ms since launch (both programs write these points):")
    for name in names:
        points = summary[name]["trace_ms_median"]
        print(f"  {name}: " + ", ".join(f"{point} {ms:.1f}" for point, ms in points.items()))
    if "navigation_later_ms" in summary:
        later = summary["navigation_later_ms"]
        print(f"our first navigation request after {b}'s, per pair: median {later['median']:.1f} ms, "
              f"{later['min']:.1f}..{later['max']:.1f} ({', '.join(f'{v:.1f}' for v in later['all'])})")
    for name in names:
        low, high = summary[name]["load_average"]
        print(f"load average during {name}'s runs: {low:.2f}..{high:.2f}")
    goal = summary["goal"]
    print(f"goal: start-up <= {GOAL_RATIO:.2f}x and peak PSS <= {GOAL_PSS_RATIO:.2f}x {b}'s: "
          f"{'met' if goal['met'] else 'NOT met'} (ratios {summary['ratio']['startup']:.2f}, "
          f"{summary['ratio']['peak_pss']:.2f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", help="the quelto-e2e test build")
    parser.add_argument("--runs", type=int, default=7, help="measured runs of each program (default 7)")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured runs of each first (default 1)")
    parser.add_argument("--port", type=int, default=int(os.environ.get("QUELTO_E2E_PORT", 47443)),
                        help="port built into the test build (default 47443)")
    parser.add_argument("--cert-dir", help="certificate the test build trusts (default: <program dir>/tls)")
    parser.add_argument("--peer", default=os.path.join(HERE, "..", "build", "bench", "bench", "bridge_peer"),
                        help="the minimal browser: bridge_peer (default build/bench/bench/bridge_peer), opened "
                             f"at our window's size {SIZE}, or 'surf' (whose window is always 800x600)")
    parser.add_argument("--interval", type=float, default=0.05, help="memory sampling interval, s (default 0.05)")
    parser.add_argument("--settle", type=float, default=1.0, help="sampling goes on this long after load, s")
    parser.add_argument("--timeout", type=float, default=30.0, help="longest wait for the load beacon, s")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for both programs, e.g. WEBKIT_DISABLE_COMPOSITING_MODE=1 (repeatable)")
    parser.add_argument("--json", metavar="FILE", help="also write the summary and every run to FILE")
    parser.add_argument("--shared", action="store_true",
                        help="don't isolate: use the host's loopback and the build's certificate (clashes with "
                             "e2e tests running meanwhile)")
    parser.add_argument("--keep", action="store_true", help="keep the temp folder (program log, HOME)")
    args = parser.parse_args()

    program = os.path.abspath(args.program)
    peer = shutil.which(args.peer)
    if not os.access(program, os.X_OK):
        parser.error(f"not an executable: {program}")
    if not peer:
        parser.error(f"not found: {args.peer} (bridge_peer is built by the bench preset, see bench/README.md)")
    peer = os.path.abspath(peer)
    cert_dir = args.cert_dir or os.path.join(os.path.dirname(program), "tls")
    isolated = bool(os.environ.get(ISOLATED))
    if isolated:
        private_tmp(os.environ[ISOLATED])
    elif not args.shared:
        status = run_isolated(args.keep)
        if status is not None:
            return status
        print("startup.py: private namespaces unavailable, running --shared", file=sys.stderr)

    url = f"https://localhost:{args.port}/app/#/desk"
    names = [os.path.basename(program), os.path.basename(peer)]
    if names[1] == "surf":
        # surf -t: not strict about TLS errors, so it shows the self-signed page without asking.
        commands = {names[0]: [program], names[1]: [peer, "-t", url]}
    else:
        # The same window size as ours, so both paint the same pixels.
        # The same work for the certificate too: the peer trusts it for localhost as our test build does.
        commands = {names[0]: [program],
                    names[1]: [peer, url, "--size", SIZE, "--trust", os.path.join(cert_dir, "cert.pem"), "--trace"]}

    with BenchEnv("bench", None, cert_dir, args.port, keep=args.keep) as env:
        if isolated:
            pair = private_cert(cert_dir, env.tmp)
        else:
            # Keep the build's certificate when it is good, so the build folder is written only when it must be.
            pair = usable_cert(cert_dir) or https_server.make_cert(cert_dir)
        root = env._dir("pages")
        os.makedirs(os.path.join(root, "app"), exist_ok=True)
        with open(os.path.join(root, "app", "index.html"), "w", encoding="utf-8") as f:
            f.write(PAGE)
        log_path = os.path.join(env.tmp, "program.log")
        base_env = env.env()
        for item in args.env:
            name, sep, value = item.partition("=")
            if not sep or not name:
                parser.error(f"--env wants NAME=VALUE, not {item!r}")
            base_env[name] = value
        runs = []
        with open(pair[0], "rb") as f:
            cert_pem = f.read()
        with Server(root, *pair, args.port) as server:
            for i in range(args.warmup + args.runs):
                # Alternate which goes first, so drift on the machine, and whatever one run leaves
                # behind for the next, hits both alike.
                for name in (names if i % 2 == 0 else names[::-1]):
                    try:
                        result = run_once(name, commands[name], base_env, server, log_path, args.interval,
                                          args.settle, args.timeout)
                    except RuntimeError as e:
                        with open(pair[0], "rb") as f:
                            if f.read() != cert_pem:
                                # The e2e tests write a fresh certificate to the same place on each run.
                                raise RuntimeError(f"{e}\n{pair[0]} changed during the run: were the e2e tests "
                                                   "running? They share the port and certificate.") from None
                        raise
                    measured = i >= args.warmup
                    print(f"[{'run' if measured else 'warm-up'} {i + 1 - args.warmup if measured else i + 1}] "
                          f"{name:>12}: {result['startup_ms']:7.1f} ms, navigation "
                          f"{result['trace_ms'].get(NAVIGATION, float('nan')):6.1f} ms, PSS "
                          f"{result['peak_pss_mib']:6.1f} MiB, load {result['load_average'][0]:.2f}",
                          file=sys.stderr, flush=True)
                    if measured:
                        runs.append(result)
                    time.sleep(0.3)

    summary = summarise(runs, names)
    print_table(summary, names)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"url": url, "commands": commands, "extra_env": args.env, "summary": summary, "runs": runs}, f, indent=2)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RuntimeError as e:
        print(f"startup.py: {e}", file=sys.stderr)
        sys.exit(1)
