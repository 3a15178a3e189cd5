#!/usr/bin/env python3
"""Every address of the table read by the web view's own `new URL()` and by our parser: href,
hostname and origin agree, or the row names the engine's known departure from the standard.
Then the main window's policy on the real engine: each address the engine reads is tried in a
frame, and the refused web addresses as top-level navigations; no frame the policy refuses
leaves its blank document, nothing the engine reads as off the list is shown, the page itself
stays, and only addresses our parser read are handed to the browser."""

import json
import os
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import urllib.parse

from e2e_env import HERE, Env, program_argv, test_args, wait_for


class RecordingProxy:
    """An HTTP proxy that lets nothing through and writes down every host the engine asks it
    for: with every web address loaded through it, that is everything the window tried to load."""

    def __init__(self):
        self.hosts = []
        self.lines = []
        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), self._handler())
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.port = self.server.server_address[1]

    def _handler(proxy):
        class Handler(socketserver.StreamRequestHandler):
            def handle(self):
                raw = self.rfile.readline(65536).decode("latin-1")
                proxy.lines.append(raw.strip())
                line = raw.split()
                if len(line) >= 2:
                    # "CONNECT host:443" for https, "GET http://host/path" for http.
                    target = line[1] if line[0] == "CONNECT" else urllib.parse.urlsplit(line[1]).netloc
                    proxy.hosts.append(("https" if line[0] == "CONNECT" else "http", target))
                self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        return Handler

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def take_option(name):
    """Removes `--name value` from the command line (the shared e2e arguments parse the rest)."""
    i = sys.argv.index(name)
    value = sys.argv[i + 1]
    del sys.argv[i:i + 2]
    return value


def probe(program, inputs, folder, name):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        json.dump([{"input": x} for x in inputs], f, ensure_ascii=False)
    out = subprocess.run([program, path], check=True, capture_output=True, timeout=60).stdout
    return json.loads(out)


def main():
    probe_program = take_option("--probe")
    table_path = take_option("--table")
    args = test_args(__doc__)
    with open(table_path, encoding="utf-8") as f:
        table = json.load(f)

    # The page reads the table and learns which rows our policy refuses as web addresses.
    served = tempfile.mkdtemp(prefix="quelto-e2e-url-pages-")
    try:
        shutil.copytree(os.path.join(HERE, "pages", "url_differential"), served, dirs_exist_ok=True)
        ours = probe(probe_program, [row["input"] for row in table], served, "ours.json")
        rows = []
        for row, mine in zip(table, ours):
            web = mine["ok"] and mine["href"].split(":", 1)[0] in ("http", "https")
            rows.append({"input": row["input"], "refused_web": web and not mine["allowed"]})
        with open(os.path.join(served, "app", "table.json"), "w", encoding="utf-8") as f:
            json.dump(rows, f, ensure_ascii=False)
        return check(args, probe_program, table, ours, served)
    finally:
        shutil.rmtree(served, ignore_errors=True)


def check(args, probe_program, table, ours, served):
    proxy = RecordingProxy()
    # The engine's network stack takes its proxy from these; the test's own server stays direct.
    for scheme in ("http", "https"):
        os.environ[f"{scheme}_proxy"] = f"http://127.0.0.1:{proxy.port}"
    os.environ["no_proxy"] = "localhost,127.0.0.1"
    try:
        with Env("url-differential", served, args.cert_dir, args.port) as env:
            return check_in(env, args, probe_program, table, ours, proxy)
    finally:
        proxy.close()


def check_in(env, args, probe_program, table, ours, proxy):
    env.launch(program_argv(args, f"https://localhost:{env.port}/app/#/desk"))
    top = wait_for(lambda: env.require_alive() and env.page_reports("top"), 200, interval=0.5,
                   what="the page to finish its rows")
    engine = [None] * len(table)
    for chunk in map(json.loads, env.page_reports("engine")):
        engine[chunk["from"]:chunk["from"] + len(chunk["rows"])] = chunk["rows"]
    assert None not in engine, "the page reported every row"

    # 1. The engine and our parser read every row alike, or the row says why not.
    disagreements = []
    for row, mine, theirs in zip(table, ours, engine):
        if mine["ok"] != theirs["ok"]:
            diff = f"ours {'reads' if mine['ok'] else 'refuses (' + mine['error'] + ')'}, " \
                   f"engine {'reads' if theirs['ok'] else 'refuses'}"
        else:
            # A row names the fields where the engine departs from the standard, and why.
            known = row.get("departure", {})
            fields = [k for k in ("href", "hostname", "origin") if mine["ok"] and mine[k] != theirs[k]
                      and k not in known]
            if not fields:
                continue
            diff = "; ".join(f"{k}: ours {mine[k]!r}, engine {theirs[k]!r}" for k in fields)
        disagreements.append(f"{row['input']!r}: {diff}")
    assert not disagreements, "rows read differently:\n  " + "\n  ".join(disagreements)

    # 2. Frames: only what our policy allows ever leaves the blank document, and nothing the
    #    engine reads as off the list.
    frames = json.loads(env.page_reports("frames")[0])
    engine_hrefs = [engine[i]["href"] for i in frames["tried"]]
    theirs_allowed = dict(zip(frames["tried"],
                              (r["allowed"] for r in probe(probe_program, engine_hrefs, env.tmp, "engine.json"))))
    shown_refused = [table[i]["input"] for i in frames["left"] if not ours[i]["allowed"]]
    assert not shown_refused, f"frames shown although refused: {shown_refused}"
    shown_off_list = [engine[i]["href"] for i in frames["left"] if not theirs_allowed[i]]
    assert not shown_off_list, f"frames shown off the list as the engine reads them: {shown_off_list}"
    # Everything the window tried to load from the network, as the engine read it.
    loaded = [f"{scheme}://{host}/" for scheme, host in proxy.hosts]
    loaded_allowed = probe(probe_program, loaded, env.tmp, "loaded.json") if loaded else []
    off_list = [u for u, r in zip(loaded, loaded_allowed) if not r["allowed"]]
    assert not off_list, f"the window loaded addresses off the list: {off_list} (proxy requests: {proxy.lines})"
    # The proxy sees loads at all: rows on the list under other names than the test server's.
    expected = {theirs["hostname"] for mine, theirs in zip(ours, engine)
                if mine["allowed"] and theirs["ok"] and theirs["protocol"] == "https:"
                and theirs["hostname"] not in ("localhost", "127.0.0.1")}
    seen = {host.rsplit(":", 1)[0] for _, host in proxy.hosts}
    assert expected and expected <= seen, f"allowed rows never loaded: {sorted(expected - seen)}"

    # 3. Top level: the page outlives every refused web address, and each was handed over as
    #    our parser writes it; nothing our parser could not read was handed to anyone.
    top = json.loads(top[0])
    assert top["kept"], "the page was replaced by a refused top-level navigation"
    handed = set(env.opened_urls())
    # The engine itself never loads 0.0.0.0, so such a navigation never reaches the policy.
    missing = [table[i]["input"] for i in top["tried"]
               if ours[i]["href"] not in handed and engine[i]["hostname"] != "0.0.0.0"]
    assert not missing, f"not handed to the browser: {missing}"
    readable = {r["href"] for r in ours if r["ok"]}
    strays = sorted(handed - readable)
    assert not strays, f"handed over without our parser reading them: {strays}"
    assert len(env.visible_windows(args.window_class)) == 1, "only the main window"
    env.require_alive()
    print(f"ok: {len(table)} rows read alike (or with a named departure); {len(frames['tried'])} frames and "
          f"{len(top['tried'])} top-level navigations held to the list")
    return 0


if __name__ == "__main__":
    sys.exit(main())
