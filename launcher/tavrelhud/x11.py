"""X11 for the launcher through ctypes on the system's libX11.so.6: the
windows of a title, a window's _NET_WM_PID, CARDINAL properties, and the
HUD's window marked as gamescope's overlay. X errors (a window that went
away mid-query) are swallowed; a missing library or display is a reason."""

import ctypes
import os
import time

LIBRARY = "libX11.so.6"
ANY_PROPERTY_TYPE = 0
PROP_MODE_REPLACE = 0
SUCCESS = 0
# Longest title or property read, in 32-bit units.
LONGEST = 4096
OVERLAY_ATOM = "GAMESCOPE_EXTERNAL_OVERLAY"

_lib = None
_handler = None


def _library():
    """libX11, loaded once with its prototypes, and X errors made silent;
    None when this system has none."""
    global _lib, _handler
    if _lib is not None:
        return _lib
    try:
        lib = ctypes.CDLL(LIBRARY)
    except OSError:
        return None
    p, ul, c_int = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
    lib.XOpenDisplay.restype = p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XCloseDisplay.argtypes = [p]
    lib.XDefaultRootWindow.restype = ul
    lib.XDefaultRootWindow.argtypes = [p]
    lib.XInternAtom.restype = ul
    lib.XInternAtom.argtypes = [p, ctypes.c_char_p, c_int]
    lib.XQueryTree.restype = c_int
    lib.XQueryTree.argtypes = [p, ul, ctypes.POINTER(ul), ctypes.POINTER(ul),
                               ctypes.POINTER(ctypes.POINTER(ul)), ctypes.POINTER(ctypes.c_uint)]
    lib.XGetWindowProperty.restype = c_int
    lib.XGetWindowProperty.argtypes = [p, ul, ul, ctypes.c_long, ctypes.c_long, c_int, ul,
                                       ctypes.POINTER(ul), ctypes.POINTER(c_int),
                                       ctypes.POINTER(ul), ctypes.POINTER(ul),
                                       ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
    lib.XChangeProperty.argtypes = [p, ul, ul, ul, c_int, c_int, ctypes.c_void_p, c_int]
    lib.XFree.argtypes = [p]
    lib.XSync.argtypes = [p, c_int]
    handler_type = ctypes.CFUNCTYPE(c_int, p, p)
    _handler = handler_type(lambda display, event: 0)
    lib.XSetErrorHandler.argtypes = [handler_type]
    lib.XSetErrorHandler(_handler)
    _lib = lib
    return lib


def connect(name):
    """(display, None), or (None, the reason in a few words)."""
    lib = _library()
    if lib is None:
        return None, "no %s on this system (Debian: apt install libx11-6)" % LIBRARY
    if not name:
        return None, "DISPLAY is not set"
    display = lib.XOpenDisplay(os.fsencode(name))
    if not display:
        return None, "display %s does not answer" % name
    return display, None


def close(display):
    _library().XCloseDisplay(display)


def _atom(display, name):
    return _library().XInternAtom(display, name.encode(), 0)


def _property(display, window, atom, kind=ANY_PROPERTY_TYPE):
    """(format, items as bytes) of a window's property, or None."""
    lib = _library()
    actual, fmt = ctypes.c_ulong(), ctypes.c_int()
    count, after = ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.POINTER(ctypes.c_ubyte)()
    if lib.XGetWindowProperty(display, window, atom, 0, LONGEST, 0, kind, ctypes.byref(actual),
                              ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                              ctypes.byref(data)) != SUCCESS:
        return None
    try:
        if not data or actual.value == 0:
            return None
        # 32-bit items come as C longs.
        size = {8: 1, 16: ctypes.sizeof(ctypes.c_short), 32: ctypes.sizeof(ctypes.c_long)}
        return fmt.value, ctypes.string_at(data, count.value * size.get(fmt.value, 1))
    finally:
        if data:
            lib.XFree(data)


def _children(display, window):
    lib = _library()
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    listed, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not lib.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent),
                          ctypes.byref(listed), ctypes.byref(count)):
        return []
    try:
        return [listed[i] for i in range(count.value)]
    finally:
        if listed:
            lib.XFree(listed)


def _title(display, window):
    for name in ("_NET_WM_NAME", "WM_NAME"):
        found = _property(display, window, _atom(display, name))
        if found is not None and found[0] == 8:
            return found[1].decode("utf-8", "replace")
    return None


def _titled(display, title, top_level_only):
    found = []
    pending = _children(display, _library().XDefaultRootWindow(display))
    while pending:
        window = pending.pop(0)
        if _title(display, window) == title:
            found.append(window)
        if not top_level_only:
            pending.extend(_children(display, window))
    return found


def windows_titled(display, title):
    """Every window of the tree titled exactly title."""
    return _titled(display, title, False)


def cardinal(display, window, atom):
    """A CARDINAL property of a window (None: the root), or None."""
    lib = _library()
    if window is None:
        window = lib.XDefaultRootWindow(display)
    found = _property(display, window, _atom(display, atom))
    if found is None or found[0] != 32 or not found[1]:
        return None
    return ctypes.c_ulong.from_buffer_copy(found[1][:ctypes.sizeof(ctypes.c_ulong)]).value


def window_pid(display, window):
    return cardinal(display, window, "_NET_WM_PID")


def set_cardinal(display, window, atom, value):
    lib = _library()
    item = ctypes.c_ulong(value)
    cardinal_type = _atom(display, "CARDINAL")
    lib.XChangeProperty(display, window, _atom(display, atom), cardinal_type, 32,
                        PROP_MODE_REPLACE, ctypes.byref(item), 1)
    lib.XSync(display, 0)
    return cardinal(display, window, atom) == value


def _running(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def mark_overlay(display_name, title, hud_pid, timeout=60.0, interval=0.01):
    """Marks the first top-level window titled title not marked yet as
    gamescope's overlay, while process hud_pid runs; None once marked or
    the HUD has ended, else the reason."""
    display, reason = connect(display_name)
    if display is None:
        return reason
    try:
        deadline = time.monotonic() + timeout
        while _running(hud_pid):
            for window in _titled(display, title, True):
                if cardinal(display, window, OVERLAY_ATOM) == 1:
                    continue
                set_cardinal(display, window, OVERLAY_ATOM, 1)
                return None
            if time.monotonic() >= deadline:
                return 'no window titled "%s" on %s within %g s' % (
                    title, display_name, timeout)
            time.sleep(interval)
        return None
    finally:
        close(display)
