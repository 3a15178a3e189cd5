"""A threaded HTTPS server for test peers on loopback (Python standard library only)."""

import http.server
import ssl


class TLSServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    tls = None

    # Handshakes happen in the request's thread, so a silent client can't stall the accept loop.
    def get_request(self):
        sock, addr = self.socket.accept()
        return self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        pass  # clients that drop a connection or refuse the certificate are normal here


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context
