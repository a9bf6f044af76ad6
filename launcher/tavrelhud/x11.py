"""The X11 the launcher needs, through libX11.so.6 and ctypes: windows by
title and their _NET_WM_PID, CARDINAL properties read and set, and the HUD's
window marked as gamescope's overlay while Wine still has it unmapped.

Every Wine that shows a window loads libX11.so.6, so it is there wherever the
HUD can run, also where the X tools are not (Fedora, Arch, Flatpak's Steam).
Importing this module loads nothing; connect() says why it cannot connect.
X errors never end the process: a window destroyed while it is being read
is an error recorded and dropped, and a server that goes away leaves its
connection dead (every call on it answers nothing). libX11 before 1.7 has
no XSetIOErrorExitHandler; there Xlib still exits the process, status 1,
once the server goes.
"""

import ctypes
import os
import time

# The library loaded; a test points it at a name that does not exist.
LIBRARY = "libX11.so.6"
OVERLAY_ATOM = "GAMESCOPE_EXTERNAL_OVERLAY"
UNMARKED = "the HUD is not marked as gamescope's overlay"
# Titles and PIDs are short; a read takes at most this many 32-bit units.
PROPERTY_LONGS = 1024
ANY_PROPERTY_TYPE = 0
PROP_MODE_REPLACE = 0
SUCCESS = 0

# XIDs, atoms and Display pointers are C longs and pointers: ctypes' default
# int would cut them to 32 bits on a 64-bit system.
_Window = _Atom = ctypes.c_ulong
_Display = ctypes.c_void_p


class _ErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", _Display), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte),
                ("request_code", ctypes.c_ubyte), ("minor_code", ctypes.c_ubyte)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, _Display, ctypes.POINTER(_ErrorEvent))
_IO_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, _Display)
_IO_EXIT_HANDLER = ctypes.CFUNCTYPE(None, _Display, ctypes.c_void_p)

# Per connection (its Display pointer): the last X error's code, and whether
# the server has gone.
_errors = {}
_gone = set()


def _on_error(display, event):
    _errors[display] = event.contents.error_code
    return 0  # Xlib's default handler would print and exit


def _on_io_error(display):
    _gone.add(display)
    return 0


def _on_io_exit(display, data):
    _gone.add(display)  # returning here instead of exiting leaves the connection dead


# The callbacks live as long as the module: Xlib keeps only their addresses.
_callbacks = (_ERROR_HANDLER(_on_error), _IO_ERROR_HANDLER(_on_io_error),
              _IO_EXIT_HANDLER(_on_io_exit))
_loaded = {}

_SIGNATURES = {
    "XInitThreads": (ctypes.c_int, []),
    "XOpenDisplay": (_Display, [ctypes.c_char_p]),
    "XCloseDisplay": (ctypes.c_int, [_Display]),
    "XSetErrorHandler": (ctypes.c_void_p, [_ERROR_HANDLER]),
    "XSetIOErrorHandler": (ctypes.c_void_p, [_IO_ERROR_HANDLER]),
    "XDefaultRootWindow": (_Window, [_Display]),
    "XInternAtom": (_Atom, [_Display, ctypes.c_char_p, ctypes.c_int]),
    "XQueryTree": (ctypes.c_int, [_Display, _Window, ctypes.POINTER(_Window),
                                  ctypes.POINTER(_Window),
                                  ctypes.POINTER(ctypes.POINTER(_Window)),
                                  ctypes.POINTER(ctypes.c_uint)]),
    # Format-32 data comes back, and goes in, as an array of C longs, 8 bytes
    # each on a 64-bit system; the pointer is a byte pointer either way.
    "XGetWindowProperty": (ctypes.c_int, [_Display, _Window, _Atom, ctypes.c_long, ctypes.c_long,
                                          ctypes.c_int, _Atom, ctypes.POINTER(_Atom),
                                          ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.c_ulong),
                                          ctypes.POINTER(ctypes.c_ulong),
                                          ctypes.POINTER(ctypes.c_void_p)]),
    "XChangeProperty": (ctypes.c_int, [_Display, _Window, _Atom, _Atom, ctypes.c_int,
                                       ctypes.c_int, ctypes.c_void_p, ctypes.c_int]),
    "XFree": (ctypes.c_int, [ctypes.c_void_p]),
    "XSync": (ctypes.c_int, [_Display, ctypes.c_int]),
}


def _library():
    """libX11 with every function's types set and the handlers installed,
    or None where it cannot be loaded."""
    if LIBRARY not in _loaded:
        try:
            lib = ctypes.CDLL(LIBRARY)
        except OSError:
            return None
        for name, (restype, argtypes) in _SIGNATURES.items():
            function = getattr(lib, name)
            function.restype, function.argtypes = restype, argtypes
        # Before any other Xlib call: a launcher may poll for the overlay in
        # one thread while it reads windows in another, each on its own
        # connection, and Xlib's shared state then needs its locks.
        lib.XInitThreads()
        lib.XSetErrorHandler(_callbacks[0])
        lib.XSetIOErrorHandler(_callbacks[1])
        if hasattr(lib, "XSetIOErrorExitHandler"):  # libX11 1.7 and later
            lib.XSetIOErrorExitHandler.restype = None
            lib.XSetIOErrorExitHandler.argtypes = [_Display, _IO_EXIT_HANDLER, ctypes.c_void_p]
        _loaded[LIBRARY] = lib
    return _loaded[LIBRARY]


def connect(name):
    """(display, None), or (None, the reason in a few words). name None means
    $DISPLAY."""
    lib = _library()
    if lib is None:
        return None, f"{LIBRARY} is not on this system"
    name = name if name is not None else os.environ.get("DISPLAY")
    if not name:
        return None, "DISPLAY is not set"
    display = lib.XOpenDisplay(name.encode())
    if not display:
        return None, f"display {name} does not answer"
    if hasattr(lib, "XSetIOErrorExitHandler"):
        lib.XSetIOErrorExitHandler(display, _callbacks[2], None)
    return (lib, display), None


def close(display):
    lib, pointer = display
    lib.XCloseDisplay(pointer)
    _errors.pop(pointer, None)
    _gone.discard(pointer)


def gone(display):
    """Whether the server of this connection has gone away."""
    return display[1] in _gone


def _atom(display, name, create=False):
    lib, pointer = display
    return lib.XInternAtom(pointer, name.encode(), 0 if create else 1) if not gone(display) else 0


def _property(display, window, atom):
    """(type, format, values): bytes for format 8, a list of ints for 32;
    None when the window or the property is not there."""
    lib, pointer = display
    if not atom or gone(display):
        return None
    kind, form = _Atom(), ctypes.c_int()
    count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    status = lib.XGetWindowProperty(pointer, window, atom, 0, PROPERTY_LONGS, 0,
                                    ANY_PROPERTY_TYPE, ctypes.byref(kind), ctypes.byref(form),
                                    ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
    if status != SUCCESS or not data:
        return None
    try:
        if form.value == 32:
            values = list(ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[: count.value])
        elif form.value == 8:
            values = ctypes.string_at(data, count.value)
        else:
            return None
        return kind.value, form.value, values
    finally:
        lib.XFree(data)


def _children(display, window):
    """The window's children, bottom of the stack first; [] if it has gone."""
    lib, pointer = display
    root, parent = _Window(), _Window()
    children, count = ctypes.POINTER(_Window)(), ctypes.c_uint()
    if gone(display) or not lib.XQueryTree(pointer, window, ctypes.byref(root),
                                           ctypes.byref(parent), ctypes.byref(children),
                                           ctypes.byref(count)):
        return []
    if not children:
        return []
    try:
        return children[: count.value]
    finally:
        lib.XFree(children)


def _titled(display, windows, title):
    names = [_atom(display, "WM_NAME"), _atom(display, "_NET_WM_NAME")]
    string = _atom(display, "STRING")
    found = []
    for window in windows:
        for name in names:
            value = _property(display, window, name)
            if value is None or value[1] != 8:
                continue
            # WM_NAME of type STRING is Latin-1; _NET_WM_NAME is UTF-8.
            text = value[2].decode("latin-1" if value[0] == string else "utf-8", "replace")
            if text == title:
                found.append(window)
                break
    return found


def _tree(display, window):
    for child in _children(display, window):
        yield child
        yield from _tree(display, child)


def _root(display):
    lib, pointer = display
    return lib.XDefaultRootWindow(pointer)


def windows_titled(display, title):
    """Every window under the root titled exactly title, in stacking order
    (each window before its children)."""
    return _titled(display, list(_tree(display, _root(display))), title)


def top_level_titled(display, title):
    """The root's children titled exactly title, bottom of the stack first."""
    return _titled(display, _children(display, _root(display)), title)


def window_pid(display, window):
    """The window's _NET_WM_PID, which Wine's X11 driver sets; None if none."""
    return cardinal(display, window, "_NET_WM_PID")


def cardinal(display, window, atom):
    """A 32-bit CARDINAL (or INTEGER) property's first value; window None is
    the root. None when the atom, the property or the window is not there."""
    value = _property(display, _root(display) if window is None else window,
                      _atom(display, atom))
    kinds = (_atom(display, "CARDINAL"), _atom(display, "INTEGER"))
    if value is None or value[0] not in kinds or value[1] != 32 or not value[2]:
        return None
    number = value[2][0] & 0xFFFFFFFF
    return number - (1 << 32) if value[0] == kinds[1] and number >> 31 else number


def set_cardinal(display, window, atom, value):
    """Sets a 32-bit CARDINAL property; whether the server took it."""
    lib, pointer = display
    window = _root(display) if window is None else window
    data = (ctypes.c_long * 1)(value)
    _errors.pop(pointer, None)
    lib.XChangeProperty(pointer, window, _atom(display, atom, create=True),
                        _atom(display, "CARDINAL"), 32, PROP_MODE_REPLACE, data, 1)
    # The request's error, if any (BadWindow: the window has gone), arrives
    # only once the server has answered a later request.
    lib.XSync(pointer, 0)
    return pointer not in _errors and not gone(display)


def still_running(pid):
    """Whether the process runs; one that has ended but is not yet waited
    for (a zombie) does not."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            # The state follows the name, which is parenthesised and may hold
            # blanks and parentheses of its own.
            state = stat.read().rpartition(")")[2].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


def mark_overlay(display_name, title, hud_pid, timeout=60.0, interval=0.01):
    """Marks the HUD's top-level window, found by its title among those not
    yet marked (another HUD's), as gamescope's overlay, as soon as it exists,
    which is before Wine maps it. None once marked or once the HUD has ended;
    the reason in one line when no window came within timeout seconds."""
    display, reason = connect(display_name)
    if display is None:
        return reason
    try:
        deadline = time.monotonic() + timeout
        while still_running(hud_pid):
            for window in top_level_titled(display, title):
                if cardinal(display, window, OVERLAY_ATOM):
                    continue
                if set_cardinal(display, window, OVERLAY_ATOM, 1):
                    return None
            if gone(display):
                return f"display {display_name} went away: {UNMARKED}"
            if time.monotonic() >= deadline:
                return (f'no window titled "{title}" on {display_name} '
                        f"within {timeout:g} s: {UNMARKED}")
            time.sleep(interval)
        return None
    finally:
        close(display)
