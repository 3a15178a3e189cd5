"""A small D-Bus client over the wire protocol, standard library only.

Enough for the e2e tests to call methods, read properties and own a name that answers calls (a
stand-in tray host), on the private session bus of a test. Little-endian, no unix fds.
"""

import os
import select
import socket
import struct
import time

CALL, RETURN, ERROR, SIGNAL = 1, 2, 3, 4
NO_REPLY_EXPECTED = 0x1
FIELD_PATH, FIELD_INTERFACE, FIELD_MEMBER, FIELD_ERROR_NAME, FIELD_REPLY_SERIAL = 1, 2, 3, 4, 5
FIELD_DESTINATION, FIELD_SENDER, FIELD_SIGNATURE = 6, 7, 8

_ALIGN = {"y": 1, "b": 4, "n": 2, "q": 2, "i": 4, "u": 4, "x": 8, "t": 8, "d": 8, "h": 4,
          "s": 4, "o": 4, "g": 1, "a": 4, "(": 8, "{": 8, "v": 1}
_FIXED = {"y": "B", "b": "I", "n": "h", "q": "H", "i": "i", "u": "I", "x": "q", "t": "Q", "d": "d", "h": "I"}


class DBusError(Exception):
    def __init__(self, name, text):
        super().__init__(f"{name}: {text}")
        self.name = name


class Variant:
    """A value to send as a variant: its signature must be given."""

    def __init__(self, signature, value):
        self.signature, self.value = signature, value


class ObjectPath(str):
    pass


def split_types(signature):
    """'ia{sv}(ii)' -> ['i', 'a{sv}', '(ii)']"""
    out, pos = [], 0
    while pos < len(signature):
        end = _type_end(signature, pos)
        out.append(signature[pos:end])
        pos = end
    return out


def _type_end(sig, pos):
    c = sig[pos]
    if c == "a":
        return _type_end(sig, pos + 1)
    if c in "({":
        close = ")" if c == "(" else "}"
        pos += 1
        while sig[pos] != close:
            pos = _type_end(sig, pos)
        return pos + 1
    return pos + 1


class _Writer:
    def __init__(self):
        self.data = bytearray()

    def pad(self, n):
        self.data += b"\0" * (-len(self.data) % n)

    def write(self, sig, value):
        c = sig[0]
        self.pad(_ALIGN[c])
        if c in _FIXED:
            self.data += struct.pack("<" + _FIXED[c], int(value) if c == "b" else value)
        elif c in "so":
            raw = value.encode("utf-8")
            self.data += struct.pack("<I", len(raw)) + raw + b"\0"
        elif c == "g":
            raw = value.encode("ascii")
            self.data += struct.pack("<B", len(raw)) + raw + b"\0"
        elif c == "v":
            if not isinstance(value, Variant):
                raise TypeError("variants are sent as Variant(signature, value)")
            self.write("g", value.signature)
            self.write(value.signature, value.value)
        elif c == "a":
            element = sig[1:]
            length_at = len(self.data)
            self.data += b"\0\0\0\0"
            self.pad(_ALIGN[element[0]])
            start = len(self.data)
            items = value.items() if element[0] == "{" else value
            for item in items:
                self.write(element, item)
            struct.pack_into("<I", self.data, length_at, len(self.data) - start)
        elif c in "({":
            for part, item in zip(split_types(sig[1:-1]), value):
                self.write(part, item)
        else:
            raise ValueError(f"unsupported type {sig}")


class _Reader:
    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def align(self, n):
        self.pos += -self.pos % n

    def read(self, sig):
        c = sig[0]
        self.align(_ALIGN[c])
        if c in _FIXED:
            fmt = "<" + _FIXED[c]
            (value,) = struct.unpack_from(fmt, self.data, self.pos)
            self.pos += struct.calcsize(fmt)
            return bool(value) if c == "b" else value
        if c in "so":
            (n,) = struct.unpack_from("<I", self.data, self.pos)
            raw = bytes(self.data[self.pos + 4:self.pos + 4 + n])
            self.pos += 4 + n + 1
            # Strings stay bytes-exact: the test compares what was sent.
            return raw.decode("utf-8")
        if c == "g":
            n = self.data[self.pos]
            raw = bytes(self.data[self.pos + 1:self.pos + 1 + n])
            self.pos += 1 + n + 1
            return raw.decode("ascii")
        if c == "v":
            inner = self.read("g")
            return self.read(inner)
        if c == "a":
            (n,) = struct.unpack_from("<I", self.data, self.pos)
            self.pos += 4
            element = sig[1:]
            self.align(_ALIGN[element[0]])
            end = self.pos + n
            items = []
            while self.pos < end:
                items.append(self.read(element))
            if element[0] == "{":
                return dict(items)
            if element == "y":
                return bytes(items)
            return items
        if c in "({":
            return tuple(self.read(part) for part in split_types(sig[1:-1]))
        raise ValueError(f"unsupported type {sig}")

    def read_all(self, signature):
        return [self.read(t) for t in split_types(signature)]


class Message:
    def __init__(self, kind, flags, serial, fields, body):
        self.kind, self.flags, self.serial, self.fields, self.body = kind, flags, serial, fields, body

    path = property(lambda self: self.fields.get(FIELD_PATH))
    interface = property(lambda self: self.fields.get(FIELD_INTERFACE))
    member = property(lambda self: self.fields.get(FIELD_MEMBER))
    sender = property(lambda self: self.fields.get(FIELD_SENDER))
    reply_serial = property(lambda self: self.fields.get(FIELD_REPLY_SERIAL))
    error_name = property(lambda self: self.fields.get(FIELD_ERROR_NAME))


def _encode(kind, serial, fields, signature, args, flags=0):
    body = _Writer()
    for t, a in zip(split_types(signature), args):
        body.write(t, a)
    field_types = {FIELD_PATH: "o", FIELD_INTERFACE: "s", FIELD_MEMBER: "s", FIELD_ERROR_NAME: "s",
                   FIELD_REPLY_SERIAL: "u", FIELD_DESTINATION: "s", FIELD_SENDER: "s", FIELD_SIGNATURE: "g"}
    if signature:
        fields = {**fields, FIELD_SIGNATURE: signature}
    header = _Writer()
    header.write("y", ord("l"))
    header.write("y", kind)
    header.write("y", flags)
    header.write("y", 1)
    header.write("u", len(body.data))
    header.write("u", serial)
    header.write("a(yv)", [(code, Variant(field_types[code], value)) for code, value in fields.items()
                           if value is not None])
    header.pad(8)
    return bytes(header.data + body.data)


class Bus:
    """One connection to a bus. Incoming method calls go to handlers registered with `handle`."""

    def __init__(self, address=None, timeout=5.0):
        address = address or os.environ["DBUS_SESSION_BUS_ADDRESS"]
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(_socket_address(address))
        self.buffer = b""
        self.serial = 0
        self.handlers = {}
        self.signals = []
        self._auth()
        self.unique_name = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "Hello")[0]

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _auth(self):
        self.sock.sendall(b"\0AUTH EXTERNAL " + str(os.geteuid()).encode().hex().encode() + b"\r\n")
        line = self._read_line()
        if not line.startswith(b"OK "):
            raise DBusError("auth", line.decode(errors="replace"))
        self.sock.sendall(b"BEGIN\r\n")

    def _read_line(self):
        while b"\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the bus closed the connection")
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\r\n")
        return line

    def _next_serial(self):
        self.serial += 1
        return self.serial

    # ---- receiving

    def _read_message(self, deadline):
        while True:
            message = self._parse_buffered()
            if message is not None:
                return message
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            ready, _, _ = select.select([self.sock], [], [], remaining)
            if ready:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise ConnectionError("the bus closed the connection")
                self.buffer += chunk

    def _parse_buffered(self):
        if len(self.buffer) < 16:
            return None
        if self.buffer[0:1] != b"l":
            raise ValueError("only little-endian messages are read")
        kind, flags = self.buffer[1], self.buffer[2]
        body_length, serial, fields_length = struct.unpack_from("<III", self.buffer, 4)
        header_end = 16 + fields_length
        header_end += -header_end % 8
        total = header_end + body_length
        if len(self.buffer) < total:
            return None
        data, self.buffer = self.buffer[:total], self.buffer[total:]
        fields = dict(_Reader(data, 12).read("a(yv)"))
        signature = fields.get(FIELD_SIGNATURE, "")
        body = _Reader(data[header_end:]).read_all(signature) if signature else []
        return Message(kind, flags, serial, fields, body)

    def _dispatch(self, message):
        if message.kind == SIGNAL:
            self.signals.append(message)
        elif message.kind == CALL:
            handler = self.handlers.get((message.path, message.interface, message.member))
            if handler is None:
                if not message.flags & NO_REPLY_EXPECTED:
                    self._send(_encode(ERROR, self._next_serial(),
                                       {FIELD_REPLY_SERIAL: message.serial, FIELD_DESTINATION: message.sender,
                                        FIELD_ERROR_NAME: "org.freedesktop.DBus.Error.UnknownMethod"},
                                       "s", ["not handled by the test"]))
                return
            signature, values = handler(message)
            if not message.flags & NO_REPLY_EXPECTED:
                self._send(_encode(RETURN, self._next_serial(),
                                   {FIELD_REPLY_SERIAL: message.serial, FIELD_DESTINATION: message.sender},
                                   signature, values))

    def pump(self, seconds):
        """Serves incoming calls for `seconds`."""
        deadline = time.monotonic() + seconds
        while True:
            message = self._read_message(deadline)
            if message is None:
                return
            self._dispatch(message)

    def pump_until(self, predicate, timeout, what="condition"):
        deadline = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out after {timeout} s waiting for {what}")
            self.pump(0.05)

    # ---- sending

    def _send(self, data):
        self.sock.sendall(data)

    def call(self, destination, path, interface, member, signature="", args=(), timeout=10.0):
        """Calls a method and returns its reply's values; an error reply raises DBusError."""
        serial = self._next_serial()
        self._send(_encode(CALL, serial, {FIELD_PATH: path, FIELD_INTERFACE: interface, FIELD_MEMBER: member,
                                          FIELD_DESTINATION: destination}, signature, list(args)))
        deadline = time.monotonic() + timeout
        while True:
            message = self._read_message(deadline)
            if message is None:
                raise TimeoutError(f"no answer to {interface}.{member} from {destination} within {timeout} s")
            if message.kind in (RETURN, ERROR) and message.reply_serial == serial:
                if message.kind == ERROR:
                    raise DBusError(message.error_name, message.body[0] if message.body else "")
                return message.body
            self._dispatch(message)

    def emit_signal(self, path, interface, member, signature="", args=(), destination=None):
        """Sends a signal: to every listener, or to `destination` alone."""
        self._send(_encode(SIGNAL, self._next_serial(), {FIELD_PATH: path, FIELD_INTERFACE: interface,
                                                         FIELD_MEMBER: member, FIELD_DESTINATION: destination},
                           signature, list(args)))

    def get_property(self, destination, path, interface, name):
        return self.call(destination, path, "org.freedesktop.DBus.Properties", "Get", "ss", [interface, name])[0]

    def list_names(self):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames")[0]

    def request_name(self, name):
        """Owns `name` or fails: 1 is "primary owner"."""
        reply = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          "su", [name, 4])[0]  # 4: do not queue
        if reply != 1:
            raise DBusError("RequestName", f"could not own {name} (reply {reply})")

    def handle(self, path, interface, member, handler):
        """`handler(message)` returns (reply signature, reply values)."""
        self.handlers[(path, interface, member)] = handler


def _socket_address(address):
    for entry in address.split(";"):
        kind, _, params = entry.partition(":")
        if kind != "unix":
            continue
        values = dict(p.split("=", 1) for p in params.split(",") if "=" in p)
        if "path" in values:
            return _unescape(values["path"])
        if "abstract" in values:
            return "\0" + _unescape(values["abstract"])
    raise ValueError(f"no unix socket in the bus address {address!r}")


def _unescape(text):
    out, i = bytearray(), 0
    while i < len(text):
        if text[i] == "%":
            out.append(int(text[i + 1:i + 3], 16))
            i += 3
        else:
            out += text[i].encode()
            i += 1
    return out.decode()
