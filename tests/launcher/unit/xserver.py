"""A virtual X display of a test's own (Xvfb), and windows on it made through
a libX11 connection of the test's own, as a Wine program's would be: titled
by WM_NAME and _NET_WM_NAME, with or without _NET_WM_PID, nested, mapped or
not. Closing the connection destroys its windows."""

import ctypes
import os
import select
import subprocess

XVFB = "/usr/bin/Xvfb"
XPROP = "/usr/bin/xprop"
XWININFO = "/usr/bin/xwininfo"
START_SECONDS = 30
PROP_MODE_REPLACE = 0
PROPERTY_CHANGE_MASK = 1 << 22
PROPERTY_NOTIFY = 28
# XEvent is a union of 24 longs; its type an int at its start.
EVENT_LONGS = 24

_lib = ctypes.CDLL("libX11.so.6")
_d, _w, _a = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong
for _name, _restype, _argtypes in [
    ("XOpenDisplay", _d, [ctypes.c_char_p]),
    ("XCloseDisplay", ctypes.c_int, [_d]),
    ("XDefaultRootWindow", _w, [_d]),
    ("XCreateSimpleWindow", _w, [_d, _w, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                 ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]),
    ("XInternAtom", _a, [_d, ctypes.c_char_p, ctypes.c_int]),
    ("XChangeProperty", ctypes.c_int, [_d, _w, _a, _a, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_void_p, ctypes.c_int]),
    ("XDeleteProperty", ctypes.c_int, [_d, _w, _a]),
    ("XMapWindow", ctypes.c_int, [_d, _w]),
    ("XRaiseWindow", ctypes.c_int, [_d, _w]),
    ("XDestroyWindow", ctypes.c_int, [_d, _w]),
    ("XSync", ctypes.c_int, [_d, ctypes.c_int]),
    ("XSelectInput", ctypes.c_int, [_d, _w, ctypes.c_long]),
    ("XPending", ctypes.c_int, [_d]),
    ("XNextEvent", ctypes.c_int, [_d, ctypes.c_void_p]),
]:
    getattr(_lib, _name).restype, getattr(_lib, _name).argtypes = _restype, _argtypes


def start_server():
    """(the Xvfb process, its display name), once it accepts clients."""
    read, write = os.pipe()
    # -noreset: by default the server resets once its last client has gone,
    # and a client connecting meanwhile has its connection reset; a test
    # connects and closes again and again, mostly with nobody else there.
    process = subprocess.Popen([XVFB, "-displayfd", str(write), "-nolisten", "tcp", "-noreset",
                                "-screen", "0", "640x480x24"], pass_fds=(write,),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read, "rb") as pipe:
        ready = select.select([pipe], [], [], START_SECONDS)[0]
        number = pipe.readline().strip() if ready else b""
    if not number:
        process.kill()
        process.wait()
        raise RuntimeError(f"Xvfb gave no display within {START_SECONDS} s")
    return process, ":" + number.decode()


def stop_server(process):
    process.terminate()
    process.wait()


class Windows:
    """A connection that makes and destroys windows, and sets properties."""

    def __init__(self, display_name):
        self.display = _lib.XOpenDisplay(display_name.encode())
        assert self.display, f"cannot open {display_name}"
        self.root = _lib.XDefaultRootWindow(self.display)

    def atom(self, name, only_if_exists=False):
        return _lib.XInternAtom(self.display, name.encode(), int(only_if_exists))

    def put(self, window, name, kind, form, values):
        """Sets a property: values bytes for format 8, ints for 16 and 32
        (format 32 passes C longs, as Xlib wants)."""
        if form == 8:
            data, count = ctypes.create_string_buffer(values, len(values)), len(values)
        else:
            element = ctypes.c_long if form == 32 else ctypes.c_short
            data, count = (element * len(values))(*values), len(values)
        _lib.XChangeProperty(self.display, window, self.atom(name), self.atom(kind), form,
                             PROP_MODE_REPLACE, data, count)
        _lib.XSync(self.display, 0)

    def unset(self, window, name):
        _lib.XDeleteProperty(self.display, window, self.atom(name))
        _lib.XSync(self.display, 0)

    def make(self, wm_name=None, net_name=None, pid=None, parent=None, mapped=False):
        """A window; WM_NAME is Latin-1 STRING, _NET_WM_NAME UTF-8."""
        window = _lib.XCreateSimpleWindow(self.display, parent or self.root, 0, 0, 20, 20, 0,
                                          0, 0)
        if wm_name is not None:
            self.put(window, "WM_NAME", "STRING", 8, wm_name.encode("latin-1"))
        if net_name is not None:
            self.put(window, "_NET_WM_NAME", "UTF8_STRING", 8, net_name.encode())
        if pid is not None:
            self.put(window, "_NET_WM_PID", "CARDINAL", 32, [pid])
        if mapped:
            _lib.XMapWindow(self.display, window)
        _lib.XSync(self.display, 0)
        return window

    def raise_(self, window):
        _lib.XRaiseWindow(self.display, window)
        _lib.XSync(self.display, 0)

    def destroy(self, window):
        _lib.XDestroyWindow(self.display, window)
        _lib.XSync(self.display, 0)

    def watch(self, window):
        """Property changes of the window are heard from now on."""
        _lib.XSelectInput(self.display, window, PROPERTY_CHANGE_MASK)
        _lib.XSync(self.display, 0)

    def property_changes(self):
        """How many property changes of watched windows came since the
        last call (a property written again with the same value is one)."""
        _lib.XSync(self.display, 0)
        event, count = (ctypes.c_long * EVENT_LONGS)(), 0
        while _lib.XPending(self.display):
            _lib.XNextEvent(self.display, event)
            count += ctypes.cast(event, ctypes.POINTER(ctypes.c_int))[0] == PROPERTY_NOTIFY
        return count

    def close(self):
        _lib.XCloseDisplay(self.display)


def xprop(display_name, window, name):
    """What xprop says of one property of a window: "NAME(TYPE) = VALUE"."""
    return subprocess.run([XPROP, "-display", display_name, "-id", str(window), name],
                          capture_output=True, text=True, check=True).stdout.strip()


def command_line(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as line:
        return line.read()


def mapped(display_name, window):
    out = subprocess.run([XWININFO, "-display", display_name, "-id", str(window)],
                         capture_output=True, text=True, check=True).stdout
    return "Map State: IsViewable" in out
