"""What xdotool can't do, through libX11: send WM_DELETE_WINDOW (the close button) as a window
manager does, and watch for new top-level windows.

xdotool has no way to ask a window to close without a window manager (`windowclose` destroys it),
so the test speaks to the X server itself.
"""

import ctypes

_xlib = ctypes.CDLL("libX11.so.6")
_xlib.XOpenDisplay.restype = ctypes.c_void_p
_xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_xlib.XInternAtom.restype = ctypes.c_ulong
_xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_xlib.XFlush.argtypes = [ctypes.c_void_p]
_xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
_xlib.XDefaultRootWindow.restype = ctypes.c_ulong
_xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
_xlib.XPending.argtypes = [ctypes.c_void_p]
_xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]

_CLIENT_MESSAGE = 33
_CREATE_NOTIFY = 16
_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
# The X server's default limit of 256 clients leaves the low 21 bits of a resource id to the
# client; the bits above tell which client made it.
_CLIENT_SHIFT = 21


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _CreateWindow(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("parent", ctypes.c_ulong), ("window", ctypes.c_ulong)]


class _Event(ctypes.Union):
    # XEvent is a union padded to 24 longs.
    _fields_ = [("xclient", _ClientMessage), ("xcreatewindow", _CreateWindow), ("pad", ctypes.c_long * 24)]


def client_of(window_id):
    """Which X client a window belongs to."""
    return int(window_id) >> _CLIENT_SHIFT


class NewWindowWatch:
    """Records every window made on the root window from now on: `created()` gives their ids."""

    def __init__(self, display_name):
        self.display = _xlib.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display_name}")
        self.ids = []
        _xlib.XSelectInput(self.display, _xlib.XDefaultRootWindow(self.display), _SUBSTRUCTURE_NOTIFY_MASK)
        _xlib.XSync(self.display, 0)

    def created(self):
        _xlib.XSync(self.display, 0)
        event = _Event()
        while _xlib.XPending(self.display):
            _xlib.XNextEvent(self.display, ctypes.byref(event))
            if event.xcreatewindow.type == _CREATE_NOTIFY:
                self.ids.append(event.xcreatewindow.window)
        return list(self.ids)

    def close(self):
        if self.display:
            _xlib.XCloseDisplay(self.display)
            self.display = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def send_delete_window(display_name, window_id):
    """Sends WM_PROTOCOLS/WM_DELETE_WINDOW to `window_id` on `display_name`, as a window manager does."""
    display = _xlib.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError(f"cannot open display {display_name}")
    try:
        event = _Event()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.send_event = 1
        event.xclient.display = display
        event.xclient.window = int(window_id)
        event.xclient.message_type = _xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = _xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not _xlib.XSendEvent(display, int(window_id), 0, 0, ctypes.byref(event)):
            raise RuntimeError("XSendEvent failed")
        _xlib.XSync(display, 0)
    finally:
        _xlib.XCloseDisplay(display)



class _ClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_void_p), ("res_class", ctypes.c_void_p)]


_xlib.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_ClassHint)]
_xlib.XFree.argtypes = [ctypes.c_void_p]


def class_hint(display_name, window_id):
    """The window's WM_CLASS as (instance name, class name), or None when it has none."""
    display = _xlib.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError(f"cannot open display {display_name}")
    try:
        hint = _ClassHint()
        if not _xlib.XGetClassHint(display, int(window_id), ctypes.byref(hint)):
            return None
        texts = []
        for pointer in (hint.res_name, hint.res_class):
            texts.append(ctypes.string_at(pointer).decode() if pointer else "")
            if pointer:
                _xlib.XFree(pointer)
        return tuple(texts)
    finally:
        _xlib.XCloseDisplay(display)


_xlib.XStringToKeysym.restype = ctypes.c_ulong
_xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
_xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
_xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]


def keycode_of(display_name, keysym_name):
    """The key code that gives `keysym_name` ("b") on the display's current keymap; 0 for none."""
    display = _xlib.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError(f"cannot open display {display_name}")
    try:
        return _xlib.XKeysymToKeycode(display, _xlib.XStringToKeysym(keysym_name.encode()))
    finally:
        _xlib.XCloseDisplay(display)
