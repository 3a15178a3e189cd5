#!/usr/bin/env python3
"""HTTPS server on loopback for end-to-end tests: serves a folder of test pages.

Prints "port <n>" on standard output once it listens (and writes it to --port-file), and logs
one line per request ("GET /path") to --log, so a test can see what reached the server.
`--make-cert DIR` writes a throwaway self-signed certificate for localhost and 127.0.0.1
(cert.pem, key.pem) with openssl and exits.
"""

import argparse
import functools
import http.server
import os
import ssl
import subprocess
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tls_server import TLSServer  # noqa: E402


def make_cert(folder):
    os.makedirs(folder, exist_ok=True)
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
         "-keyout", key, "-out", cert, "-subj", "/CN=localhost",
         "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
         "-addext", "basicConstraints=critical,CA:FALSE",
         "-addext", "extendedKeyUsage=serverAuth"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class Handler(http.server.SimpleHTTPRequestHandler):
    log_lock = threading.Lock()
    log_path = None

    def end_headers(self):
        # Test pages change between runs; never let the engine reuse an old copy.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def do_GET(self):
        # /redirect?to=<address>: a 302 to any address, for pages that test where redirects may lead.
        parsed = urllib.parse.urlsplit(self.path)
        if parsed.path == "/redirect":
            target = urllib.parse.parse_qs(parsed.query).get("to", [""])[0]
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()

    def log_request(self, code="-", size="-"):
        if self.log_path:
            with self.log_lock, open(self.log_path, "a", encoding="utf-8") as log:
                log.write(f"{self.command} {self.path} {code}\n")

    def log_message(self, format, *args):  # quiet: the request log above is what tests read
        pass



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--make-cert", metavar="DIR")
    parser.add_argument("--root")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    args = parser.parse_args()

    if args.make_cert:
        make_cert(args.make_cert)
        return 0
    if not (args.root and args.cert and args.key):
        parser.error("--root, --cert and --key are needed to serve")

    Handler.log_path = args.log
    handler = functools.partial(Handler, directory=args.root)
    server = TLSServer(("127.0.0.1", args.port), handler)
    server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.tls.load_cert_chain(args.cert, args.key)

    port = server.server_address[1]
    if args.port_file:
        with open(args.port_file + ".tmp", "w", encoding="utf-8") as f:
            f.write(f"{port}\n")
        os.replace(args.port_file + ".tmp", args.port_file)
    print(f"port {port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
