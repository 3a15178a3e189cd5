#!/usr/bin/env python3
"""HTTPS server on loopback for the updater's HTTP client tests.

Usage: test_https_server.py --cert CERT --key KEY
Prints "port <https port> <silent port>" once it listens; the silent port accepts TCP connections
and never sends a byte. Runs until standard input closes.

Routes:
  /json                small JSON document
  /headers             the request's Accept, User-Agent and Accept-Encoding, one per line
  /blob/<n>            n random bytes (made once per n), /blob/<n>.sha256 their hex SHA-256
  /status/<code>       an empty response with that status (204, 404, ...)
  /redirect/<n>        302 to /redirect/<n-1>; /redirect/0 answers "done"
  /to-http             302 to plain http on this server's port
  /to-ftp              302 to an ftp address
  /stall               reads the request, then sends nothing
  /stall-body          sends headers and one byte of the body, then nothing
  /truncated           announces 100000 bytes, sends half, closes
  /claims/<n>          announces n bytes, sends 1000, closes
  /endless             no length, sends bytes until the client goes away
  /alpn                the protocol the client chose from the offered "h2" and "http/1.1"
"""

import argparse
import hashlib
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tls_server import TLSServer  # noqa: E402


blobs = {}
blobs_lock = threading.Lock()
stopping = threading.Event()


def blob(size):
    with blobs_lock:
        if size not in blobs:
            data = os.urandom(size)
            blobs[size] = (data, hashlib.sha256(data).hexdigest())
        return blobs[size]


def idle():
    # Until the test ends; the client gives up long before.
    stopping.wait(120)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    silent_port = 0

    def send_body(self, status, body, content_type="application/octet-stream", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path
        if path == "/json":
            self.send_body(200, json.dumps({"version": "1.2.0", "notes": "fixes"}).encode(), "application/json")
        elif path == "/headers":
            lines = [f"{name}={self.headers.get(name, '-')}" for name in ("Accept", "User-Agent", "Accept-Encoding")]
            self.send_body(200, ("\n".join(lines) + "\n").encode(), "text/plain")
        elif path.startswith("/blob/"):
            name = path[len("/blob/"):]
            if name.endswith(".sha256"):
                self.send_body(200, blob(int(name[:-len(".sha256")]))[1].encode(), "text/plain")
            else:
                self.send_body(200, blob(int(name))[0])
        elif path.startswith("/status/"):
            code = int(path[len("/status/"):])
            self.send_response(code)
            if code != 204:
                self.send_header("Content-Length", "0")
            self.end_headers()
        elif path.startswith("/redirect/"):
            hops = int(path[len("/redirect/"):])
            if hops == 0:
                self.send_body(200, b"done", "text/plain")
            else:
                self.send_body(302, b"moved", "text/plain", [("Location", f"/redirect/{hops - 1}")])
        elif path == "/to-http":
            self.send_body(302, b"", extra=[("Location", f"http://127.0.0.1:{self.server.server_address[1]}/json")])
        elif path == "/to-ftp":
            self.send_body(302, b"", extra=[("Location", "ftp://127.0.0.1/json")])
        elif path == "/stall":
            idle()
            self.close_connection = True
        elif path == "/stall-body":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"x")
            self.wfile.flush()
            idle()
            self.close_connection = True
        elif path == "/truncated":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"x" * 50000)
            self.wfile.flush()
            self.close_connection = True
        elif path.startswith("/claims/"):
            self.send_response(200)
            self.send_header("Content-Length", path[len("/claims/"):])
            self.end_headers()
            self.wfile.write(b"x" * 1000)
            self.wfile.flush()
            self.close_connection = True
        elif path == "/alpn":
            self.send_body(200, str(self.connection.selected_alpn_protocol()).encode(), "text/plain")
        elif path == "/endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = b"x" * 65536
            try:
                while not stopping.is_set():
                    self.wfile.write(chunk)
            except OSError:
                pass
            self.close_connection = True
        else:
            self.send_body(404, b"not found", "text/plain")

    def log_message(self, format, *args):
        pass



def silent_listener():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    held = []

    def accept_forever():
        while True:
            conn, _ = listener.accept()
            held.append(conn)  # kept open, never written to

    threading.Thread(target=accept_forever, daemon=True).start()
    return listener.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(args.cert, args.key)
    # Offered as servers do; the client must still choose HTTP/1.1 (this server speaks nothing else).
    tls.set_alpn_protocols(["h2", "http/1.1"])
    server = TLSServer(("127.0.0.1", 0), Handler)
    server.tls = tls
    Handler.silent_port = silent_listener()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"port {server.server_address[1]} {Handler.silent_port}", flush=True)

    sys.stdin.read()  # the test closes our standard input when it is done
    stopping.set()
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
