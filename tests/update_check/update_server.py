#!/usr/bin/env python3
"""HTTPS server on loopback for the update-check tests: answers each path from a route table.

Usage: update_server.py --cert CERT --key KEY --port N --root DIR
Prints "ready" once it listens; runs until standard input closes.

DIR/routes.json, read on every request:
  {"generation": 3, "routes": {"/desktop/latest.json": [RESPONSE, ...], ...}}
RESPONSE: {"status": 200, "file": "name under DIR", "body": "text", "type": "...", "delay": 0.5}
The n-th request to a path (counted per generation) gets the n-th response; the last one repeats.
A path without a route gets 404. A 204 carries its body too when one is given, as a careless
server might send it.

Every request is appended to DIR/requests.log on arrival as "<CLOCK_MONOTONIC seconds> <path>".
"""

import argparse
import http.server
import json
import os
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tls_server import TLSServer  # noqa: E402


lock = threading.Lock()
counters = {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = None

    def do_GET(self):
        arrived = time.monotonic()
        with lock:
            with open(os.path.join(self.root, "requests.log"), "a", encoding="utf-8") as log:
                log.write(f"{arrived:.6f} {self.path}\n")
            try:
                with open(os.path.join(self.root, "routes.json"), encoding="utf-8") as f:
                    table = json.load(f)
            except FileNotFoundError:
                table = {"generation": 0, "routes": {}}
            responses = table["routes"].get(self.path)
            key = (table.get("generation", 0), self.path)
            index = counters.get(key, 0)
            counters[key] = index + 1
        if not responses:
            return self.answer({"status": 404, "body": "not found", "type": "text/plain"})
        return self.answer(responses[min(index, len(responses) - 1)])

    def answer(self, response):
        if response.get("delay"):
            time.sleep(response["delay"])
        status = response.get("status", 200)
        if "file" in response:
            with open(os.path.join(self.root, response["file"]), "rb") as f:
                body = f.read()
        else:
            body = response.get("body", "").encode()
        self.send_response(status)
        self.send_header("Content-Type", response.get("type", "application/octet-stream"))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        pass



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--root", required=True)
    args = parser.parse_args()

    Handler.root = args.root
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(args.cert, args.key)
    server = TLSServer(("127.0.0.1", args.port), Handler)
    server.tls = tls
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("ready", flush=True)
    sys.stdin.read()  # the test closes our standard input when it is done
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
