"""The X11 the launcher needs, through libX11.so.6 and ctypes: windows by
title and their _NET_WM_PID, CARDINAL and WINDOW properties read and set,
and the HUD's window marked while Wine still has it unmapped: as gamescope's
overlay, or as transient for the game's window, a mark kept on whichever
game window comes next.

Every Wine that shows a window loads libX11.so.6, so it is there wherever the
HUD runs, also where the X tools are not. Importing this module loads
nothing; connect() says why it cannot connect. X errors never end the
process: a window destroyed mid-query is an error recorded and the window
dropped; a server that goes away leaves its connection dead, each call on it
answering nothing. Only libX11 before 1.7, without XSetIOErrorExitHandler,
still exits the process (status 1) once the server has gone.
"""

import _thread
import ctypes
import os
import select
import time

# The library loaded; a test points it at a name that does not exist.
LIBRARY = "libX11.so.6"
OVERLAY_ATOM = "GAMESCOPE_EXTERNAL_OVERLAY"
UNMARKED = "the HUD is not marked as gamescope's overlay"
TRANSIENT_ATOM = "WM_TRANSIENT_FOR"
NOT_TRANSIENT = "the HUD is not kept above the game's window (WM_TRANSIENT_FOR)"
# What the markers give when the HUD has ended before its window came.
HUD_ENDED = "the HUD ended before its window came"
# Titles are short; a read takes at most this many 32-bit units.
PROPERTY_LONGS = 1024
ANY_PROPERTY_TYPE = 0
PROP_MODE_REPLACE = 0
SUCCESS = 0
STRUCTURE_NOTIFY_MASK = 1 << 17
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
PROPERTY_CHANGE_MASK = 1 << 22
# The events that can bring a game window or take one away, seen on the
# root's children; and a change of the HUD window's property.
CREATE_NOTIFY, DESTROY_NOTIFY, MAP_NOTIFY, REPARENT_NOTIFY, PROPERTY_NOTIFY = 16, 17, 19, 21, 28
TREE_EVENTS = (CREATE_NOTIFY, DESTROY_NOTIFY, MAP_NOTIFY, REPARENT_NOTIFY)
# A wait's wake-up to look whether the HUD still runs, where its end cannot
# be waited for (no pidfd).
ALIVE_CHECK_SECONDS = 1.0
TITLE_ATOMS = ("WM_NAME", "_NET_WM_NAME")
# What a watch hears of each window: its new children, their end, its
# property changes.
WATCH_MASK = SUBSTRUCTURE_NOTIFY_MASK | PROPERTY_CHANGE_MASK
# A display that takes the connection but never answers (a stopped server)
# is given up after this long.
CONNECT_SECONDS = 2.0
# A client's first request (little-endian, protocol 11.0, no authorisation),
# which a running server answers at once, accepting or refusing it.
SETUP_REQUEST = b"l\0\x0b\0\0\0\0\0\0\0\0\0"
X_SOCKET = "/tmp/.X11-unix/X"

# XIDs and atoms are C unsigned longs, 8 bytes on a 64-bit system, and a
# Display is a pointer: ctypes' default, a C int, would cut them.
_Window = _Atom = ctypes.c_ulong
_Display = ctypes.c_void_p
_p = ctypes.POINTER


class _ErrorEvent(ctypes.Structure):
    # XErrorEvent as far as its error code; the fields after it go unread.
    _fields_ = [("type", ctypes.c_int), ("display", _Display), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte)]


class _Event(ctypes.Structure):
    # XEvent: the fields its kinds share, then a PropertyNotify's atom; padded
    # to the union's 24 longs. A CreateNotify's or DestroyNotify's window is
    # where a PropertyNotify has its atom (its "window" is the parent).
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", _Display), ("window", _Window), ("atom", _Atom),
                ("pad", ctypes.c_long * 18)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, _Display, _p(_ErrorEvent))
_IO_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, _Display)
_IO_EXIT_HANDLER = ctypes.CFUNCTYPE(None, _Display, ctypes.c_void_p)

# Per connection, by its Display pointer: the last X error's code, whether
# its server has gone, the atoms known to exist there, and the windows
# titled as watched ({title: set of windows}, kept from the events heard).
_errors, _gone, _atoms, _watches = {}, set(), {}, {}


def _on_error(display, event):
    _errors[display] = event.contents.error_code
    return 0  # instead of Xlib's default, which prints and exits


def _on_io_error(display):
    # Xlib then calls the exit handler below, or without one exits.
    _gone.add(display)
    return 0


def _on_io_exit(display, data):
    _gone.add(display)  # returning instead of exiting leaves the connection dead


# Xlib keeps only the callbacks' addresses: the module keeps the objects.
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
    "XQueryTree": (ctypes.c_int, [_Display, _Window, _p(_Window), _p(_Window),
                                  _p(_p(_Window)), _p(ctypes.c_uint)]),
    # The data comes back as bytes for format 8 but as C longs for format
    # 32, 8 bytes each on a 64-bit system: a void pointer, cast by format.
    "XGetWindowProperty": (ctypes.c_int, [_Display, _Window, _Atom, ctypes.c_long,
                                          ctypes.c_long, ctypes.c_int, _Atom, _p(_Atom),
                                          _p(ctypes.c_int), _p(ctypes.c_ulong),
                                          _p(ctypes.c_ulong), _p(ctypes.c_void_p)]),
    # Format-32 data goes in as C longs too.
    "XChangeProperty": (ctypes.c_int, [_Display, _Window, _Atom, _Atom, ctypes.c_int,
                                       ctypes.c_int, ctypes.c_void_p, ctypes.c_int]),
    "XFree": (ctypes.c_int, [ctypes.c_void_p]),
    "XSync": (ctypes.c_int, [_Display, ctypes.c_int]),
    "XSelectInput": (ctypes.c_int, [_Display, _Window, ctypes.c_long]),
    "XConnectionNumber": (ctypes.c_int, [_Display]),
    "XPending": (ctypes.c_int, [_Display]),
    "XNextEvent": (ctypes.c_int, [_Display, _p(_Event)]),
}


def _library():
    """libX11 with its functions' types set and the handlers installed, or
    None where it cannot be loaded."""
    if LIBRARY not in _loaded:
        try:
            lib = ctypes.CDLL(LIBRARY)
        except OSError:
            return None
        for name, (restype, argtypes) in _SIGNATURES.items():
            getattr(lib, name).restype, getattr(lib, name).argtypes = restype, argtypes
        # First of all Xlib calls: the launcher may wait for the overlay in
        # one thread while it reads windows in another, each on a connection
        # of its own, and Xlib's shared state then needs its locks.
        lib.XInitThreads()
        lib.XSetErrorHandler(_callbacks[0])
        lib.XSetIOErrorHandler(_callbacks[1])
        if hasattr(lib, "XSetIOErrorExitHandler"):
            lib.XSetIOErrorExitHandler.restype = None
            lib.XSetIOErrorExitHandler.argtypes = [_Display, _IO_EXIT_HANDLER, ctypes.c_void_p]
        _loaded[LIBRARY] = lib
    return _loaded[LIBRARY]


def connect(name):
    """(display, None), or (None, the reason in a few words); name None is
    $DISPLAY. The display is this module's own handle, for close() and the
    functions here."""
    lib = _library()
    if lib is None:
        return None, f"{LIBRARY} is not on this system"
    name = name if name is not None else os.environ.get("DISPLAY")
    if not name:
        return None, "DISPLAY is not set"
    if _answers(name, CONNECT_SECONDS) is False:
        return None, f"display {name} does not answer within {CONNECT_SECONDS:g} s"
    # In a thread of its own (_thread's: threading's import would cost the
    # start as much again): Xlib waits for the server's answer without
    # bound. One given up stays blocked until the process ends or execs,
    # and holds Xlib's lock, so that no other display opens either: hence
    # the question asked first.
    opened, answered = [], _thread.allocate_lock()
    answered.acquire()

    def opening():
        opened.append(lib.XOpenDisplay(name.encode()))
        answered.release()

    _thread.start_new_thread(opening, ())
    if not answered.acquire(timeout=CONNECT_SECONDS):
        return None, f"display {name} does not answer within {CONNECT_SECONDS:g} s"
    pointer = opened[0]
    if not pointer:
        return None, f"display {name} does not answer"
    if hasattr(lib, "XSetIOErrorExitHandler"):
        lib.XSetIOErrorExitHandler(pointer, _callbacks[2], None)
    return (lib, pointer), None


def _answers(name, timeout):
    """Whether the server of a display on this machine's sockets (:N,
    unix:N) answers a first request within timeout, asked on a socket of
    this module's own; None where that cannot be told (another kind of
    name, or no socket that takes the connection), which is left to Xlib."""
    import re
    import socket

    local = re.match(r"(?:unix)?:(\d+)(?:\.\d+)?\Z", name)
    if not local:
        return None
    deadline = time.monotonic() + timeout
    path = X_SOCKET + local.group(1)
    # Where Xlib looks: the abstract socket first, then the file.
    for address in ("\0" + path, path):
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.settimeout(max(deadline - time.monotonic(), 0.001))
            probe.connect(address)
            probe.sendall(SETUP_REQUEST)
            return bool(probe.recv(1))
        except socket.timeout:
            return False
        except OSError:
            continue
        finally:
            probe.close()
    return None


def close(display):
    lib, pointer = display
    lib.XCloseDisplay(pointer)
    _errors.pop(pointer, None)
    _gone.discard(pointer)
    _atoms.pop(pointer, None)
    _watches.pop(pointer, None)


def gone(display):
    """Whether the server of this connection has gone away."""
    return display[1] in _gone


def _atom(display, name, create=False):
    """The atom, or 0 where it does not exist and create is false: reading
    a property nobody has named does not name it."""
    lib, pointer = display
    known = _atoms.setdefault(pointer, {})
    if name not in known and not gone(display):
        atom = lib.XInternAtom(pointer, name.encode(), 0 if create else 1)
        if atom:  # one that does not exist yet may come later
            known[name] = atom
    return known.get(name, 0)


def _property(display, window, atom):
    """(type, format, bytes for format 8 or ints for 32), or None when the
    window or the property is not there."""
    lib, pointer = display
    if not atom or gone(display):
        return None
    kind, form, data = _Atom(), ctypes.c_int(), ctypes.c_void_p()
    count, after = ctypes.c_ulong(), ctypes.c_ulong()
    status = lib.XGetWindowProperty(pointer, window, atom, 0, PROPERTY_LONGS, 0,
                                    ANY_PROPERTY_TYPE, ctypes.byref(kind), ctypes.byref(form),
                                    ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
    if status != SUCCESS or not data:
        return None
    try:
        if form.value == 8:
            return kind.value, 8, ctypes.string_at(data, count.value)
        if form.value == 32:
            return kind.value, 32, ctypes.cast(data, _p(ctypes.c_ulong))[: count.value]
        return None
    finally:
        lib.XFree(data)


def _query_tree(display, window):
    """(root, parent, children bottom of the stack first), or None once the
    window has gone."""
    lib, pointer = display
    root, parent, children, count = _Window(), _Window(), _p(_Window)(), ctypes.c_uint()
    if gone(display) or not lib.XQueryTree(pointer, window, ctypes.byref(root),
                                           ctypes.byref(parent), ctypes.byref(children),
                                           ctypes.byref(count)):
        return None
    if not children:
        return root.value, parent.value, []
    try:
        return root.value, parent.value, children[: count.value]
    finally:
        lib.XFree(children)


def _children(display, window):
    """The window's children, bottom of the stack first; [] if it has gone."""
    tree = _query_tree(display, window)
    return tree[2] if tree else []


def ancestors(display, window):
    """The window's parents up to the root (left out), nearest first; []
    once the window has gone."""
    found = []
    tree = _query_tree(display, window)
    while tree and tree[1] and tree[1] != tree[0]:
        found.append(tree[1])
        tree = _query_tree(display, tree[1])
    return found if tree else []


def _titles(display, window):
    """The window's titles: WM_NAME's, then _NET_WM_NAME's, where set."""
    string = _atom(display, "STRING")
    for name in (_atom(display, "WM_NAME"), _atom(display, "_NET_WM_NAME")):
        value = _property(display, window, name)
        # WM_NAME of type STRING is Latin-1; the rest here UTF-8.
        if value and value[1] == 8:
            yield value[2].decode("latin-1" if value[0] == string else "utf-8", "replace")


def title(display, window):
    """The window's first title, or None."""
    return next(_titles(display, window), None)


def _titled(display, windows, title):
    return [window for window in windows if title in _titles(display, window)]


def _tree(display, window):
    for child in _children(display, window):
        yield child
        yield from _tree(display, child)


def _root(display):
    return display[0].XDefaultRootWindow(display[1])


def windows_titled(display, title):
    """Every window titled exactly title, in stacking order from the root
    down, each window before its children."""
    return _titled(display, list(_tree(display, _root(display))), title)


def _watched_tree(display, window):
    """The windows under window, each heard of from now on (its new children,
    their end, its property changes) before its children are read, so that
    none made meanwhile is missed."""
    lib, pointer = display
    for child in _children(display, window):
        lib.XSelectInput(pointer, child, WATCH_MASK)
        yield child
        yield from _watched_tree(display, child)


def watched_titled(display, title):
    """Every window titled exactly title, by window number. The first call
    on a connection walks the tree once and hears of every window from then
    on (a first call for another title walks it once more); later calls read
    only the events heard since: a window made, one gone, a title changed.
    No call waits for an event (wait_for_events)."""
    lib, pointer = display
    if gone(display):
        return []
    watched = _watches.setdefault(pointer, {})
    if not watched:
        lib.XSelectInput(pointer, _root(display), SUBSTRUCTURE_NOTIFY_MASK)
    _drained(display)
    if title not in watched:
        watched[title] = set(_titled(display, list(_watched_tree(display, _root(display))),
                                     title))
    return sorted(watched[title])


def _drained(display):
    """The events waiting, drained, each as (type, its window, the atom of a
    PropertyNotify or the window a CreateNotify or DestroyNotify is of);
    the windows titled as watched kept up to date from them."""
    lib, pointer = display
    watched = _watches.get(pointer, {})
    titles = [_atom(display, name) for name in TITLE_ATOMS]
    event, events = _Event(), []
    while not gone(display) and lib.XPending(pointer):
        lib.XNextEvent(pointer, ctypes.byref(event))
        events.append((event.type, event.window, event.atom))
        if not watched:
            continue
        if event.type == CREATE_NOTIFY:
            # Its children made before it was heard of, and the titles set
            # meanwhile, are read here.
            window = event.atom
            lib.XSelectInput(pointer, window, WATCH_MASK)
            changed = [window, *_watched_tree(display, window)]
        elif event.type == PROPERTY_NOTIFY and event.atom in titles:
            changed = [event.window]
        else:
            if event.type == DESTROY_NOTIFY:
                for titled in watched.values():
                    titled.discard(event.atom)
            continue
        for title, titled in watched.items():
            titled.difference_update(changed)
            titled.update(_titled(display, changed, title))
    return events


def wait_for_events(display, timeout):
    """Waits up to timeout seconds for the server to send an event (or to go
    away): no request, no wake-up before."""
    lib, pointer = display
    if not gone(display) and not lib.XPending(pointer):
        select.select([lib.XConnectionNumber(pointer)], [], [], timeout)


def top_level_titled(display, title):
    """The root's children titled exactly title, bottom of the stack first."""
    return _titled(display, _children(display, _root(display)), title)


def window_pid(display, window):
    """The window's _NET_WM_PID, which Wine's X11 driver sets; None if none."""
    return cardinal(display, window, "_NET_WM_PID")


def cardinal(display, window, atom):
    """A 32-bit CARDINAL property's first value; window None is the root.
    None when the atom, the property or the window is not there."""
    return _first_value(display, window, atom, "CARDINAL")


def window_named(display, window, atom):
    """A WINDOW property's window (WM_TRANSIENT_FOR's), as cardinal()."""
    return _first_value(display, window, atom, "WINDOW")


def _first_value(display, window, atom, kind):
    window = _root(display) if window is None else window
    value = _property(display, window, _atom(display, atom))
    if value is None or value[:2] != (_atom(display, kind), 32) or not value[2]:
        return None
    return value[2][0] & 0xFFFFFFFF


def set_cardinal(display, window, atom, value):
    """Sets a 32-bit CARDINAL property; whether the server took it."""
    return _set_value(display, window, atom, "CARDINAL", value)


def set_window(display, window, atom, value):
    """Sets a WINDOW property to the window value; as set_cardinal()."""
    return _set_value(display, window, atom, "WINDOW", value)


def _set_value(display, window, atom, kind, value):
    lib, pointer = display
    window = _root(display) if window is None else window
    _errors.pop(pointer, None)
    lib.XChangeProperty(pointer, window, _atom(display, atom, create=True),
                        _atom(display, kind), 32, PROP_MODE_REPLACE,
                        (ctypes.c_long * 1)(value), 1)
    # Its error (BadWindow: the window has gone) is known once the server
    # has answered: a round trip, which also sends the request at once.
    lib.XSync(pointer, 0)
    return pointer not in _errors and not gone(display)


def still_running(pid):
    """Whether the process runs; one that has ended but is not yet waited
    for (a zombie) does not."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            # The state follows the name, which is in parentheses and may
            # hold blanks and parentheses of its own.
            state = stat.read().rpartition(")")[2].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")


def _pidfd(pid):
    """A descriptor that becomes readable when the process ends, where the
    kernel (5.3) and Python (3.9) have them; else None."""
    try:
        return os.pidfd_open(pid)
    except (AttributeError, OSError):
        return None


def wait_for_end(pids):
    """Returns once one of the processes has ended, all its threads: woken
    by that end where the kernel tells it (pidfds), else looking now and
    then whether it still runs."""
    ends = [_pidfd(pid) for pid in pids]
    try:
        if None not in ends:
            select.select(ends, [], [])
            return
        while all(map(still_running, pids)):
            time.sleep(ALIVE_CHECK_SECONDS)
    finally:
        for end in ends:
            if end is not None:
                os.close(end)


def wait_for_window(display_name, title, hud_pid, timeout=60.0, interval=0.05):
    """Returns once a window titled title is anywhere on the display (None),
    the HUD has ended first (HUD_ENDED), or after timeout (None)."""
    display, _ = connect(display_name)
    if display is None:
        return None
    try:
        deadline = time.monotonic() + timeout
        while not watched_titled(display, title):
            if not still_running(hud_pid):
                return HUD_ENDED
            if gone(display) or time.monotonic() >= deadline:
                return None
            time.sleep(interval)
        return None
    finally:
        close(display)


def mark_overlay(display_name, title, hud_pid, timeout=60.0, interval=0.01):
    """Marks the HUD's top-level window, found by its title among those not
    yet marked (another HUD's), as gamescope's overlay as soon as it exists,
    which is before Wine maps it. None once marked or once the HUD has ended;
    else the reason in one line."""
    display, reason = connect(display_name)
    if display is None:
        return reason
    try:
        deadline = time.monotonic() + timeout
        while still_running(hud_pid):
            for window in top_level_titled(display, title):
                if not cardinal(display, window, OVERLAY_ATOM) and set_cardinal(
                        display, window, OVERLAY_ATOM, 1):
                    return None
            if gone(display):
                return f"display {display_name} went away: {UNMARKED}"
            if time.monotonic() >= deadline:
                return (f'no window titled "{title}" on {display_name} '
                        f"within {timeout:g} s: {UNMARKED}")
            time.sleep(interval)
        return HUD_ENDED
    finally:
        close(display)


def _untransient_hud(display, title, hud_pid):
    """The HUD's top-level window not yet transient for any: the HUD
    process's own (_NET_WM_PID) where one is, else the first."""
    free = [window for window in top_level_titled(display, title)
            if window_named(display, window, TRANSIENT_ATOM) is None]
    own = [window for window in free if window_pid(display, window) == hud_pid]
    return (own or free or [None])[0]


def _mark_transient(display, display_name, title, hud_pid, game_window, timeout, interval):
    """(the HUD's window, None) once it is transient for game_window;
    (None, None) when the HUD ended first; else (None, the reason)."""
    deadline = time.monotonic() + timeout
    while still_running(hud_pid):
        window = _untransient_hud(display, title, hud_pid)
        if window is not None and set_window(display, window, TRANSIENT_ATOM, game_window):
            return window, None
        if gone(display):
            return None, f"display {display_name} went away: {NOT_TRANSIENT}"
        if time.monotonic() >= deadline:
            return None, (f'no window titled "{title}" on {display_name} '
                          f"within {timeout:g} s: {NOT_TRANSIENT}")
        time.sleep(interval)
    return None, None


def _events(display, hud_window, game_window):
    """The events waiting, drained: whether the tree of windows changed,
    whether the HUD window's mark did, and whether the game's window has
    gone (heard of from the window itself or from its parent)."""
    tree, mark, ended = False, False, False
    for kind, window, subject in _drained(display):
        if kind == DESTROY_NOTIFY and game_window in (window, subject):
            ended = True
        if kind in TREE_EVENTS:
            tree = True
        elif (kind == PROPERTY_NOTIFY and window == hud_window
              and subject == _atom(display, TRANSIENT_ATOM)):
            mark = True
    return tree, mark, ended


def _game_windows(display, title):
    """Windows titled as the game's that a program made (a window
    manager's frame carries no _NET_WM_PID), in stacking order: from the
    connection's watch, which walks the tree once and then hears of windows
    made, retitled and gone."""
    found = [window for window in watched_titled(display, title)
             if window_pid(display, window) is not None]
    if len(found) > 1:
        # Several: in stacking order, the topmost last.
        found = [window for window in windows_titled(display, title) if window in found]
    return found


def _follow(display, display_name, hud_window, hud_pid, game_title, game_window):
    """While the HUD runs: its window kept transient for the game's, the
    mark put on the topmost new game window once the one named has gone
    (written again even where the new one has the old one's number, so
    that the window manager reads it again), and put back if it is taken
    off. None once the HUD has ended, or the reason the mark could not be
    kept."""
    lib, pointer = display
    lib.XSelectInput(pointer, hud_window, WATCH_MASK)
    ended = _pidfd(hud_pid)
    waited = [lib.XConnectionNumber(pointer)] + ([ended] if ended is not None else [])
    target, write = game_window, False
    # Its end is heard from now on; one that came first is seen here.
    lib.XSelectInput(pointer, target, STRUCTURE_NOTIFY_MASK | WATCH_MASK)
    if target not in _game_windows(display, game_title):
        target = None
    try:
        while True:
            tree, mark, target_gone = _events(display, hud_window, target)
            if gone(display) or not still_running(hud_pid):
                return None
            if target_gone:
                target = None
            if target is None and (tree or target_gone):
                games = _game_windows(display, game_title)
                if games:
                    target, write = games[-1], True
                    lib.XSelectInput(pointer, target, STRUCTURE_NOTIFY_MASK | WATCH_MASK)
            if target is not None and (write or (mark and window_named(
                    display, hud_window, TRANSIENT_ATOM) != target)):
                write = False
                if not set_window(display, hud_window, TRANSIENT_ATOM, target):
                    if not still_running(hud_pid) or gone(display):
                        return None
                    return (f"the HUD's window on {display_name} took no new mark: "
                            f"{NOT_TRANSIENT}")
            # The round trips above may have queued events, which the
            # connection's socket no longer shows.
            if not gone(display) and not lib.XPending(pointer):
                select.select(waited, [], [], None if ended is not None else ALIVE_CHECK_SECONDS)
    finally:
        if ended is not None:
            os.close(ended)


def keep_transient(display_name, hud_title, hud_pid, game_title, game_window, timeout=60.0,
                   interval=0.01, marked=None):
    """Makes the HUD's top-level window, found by its title, transient for
    the game's window as soon as it exists, which is before Wine maps it:
    window managers then keep it above the game, also above a focused full
    screen one. While the HUD runs, the mark follows a new game window
    once the one named has gone (the game started again). marked, if given,
    is called once the first mark is made. None once the HUD has ended;
    else the reason in one line."""
    display, reason = connect(display_name)
    if display is None:
        return f"{reason}: {NOT_TRANSIENT}"
    lib, pointer = display
    try:
        # Heard from now on, so that no game window made meanwhile is missed.
        lib.XSelectInput(pointer, _root(display), SUBSTRUCTURE_NOTIFY_MASK)
        window, reason = _mark_transient(display, display_name, hud_title, hud_pid,
                                         game_window, timeout, interval)
        if window is None:
            return reason or HUD_ENDED
        if marked is not None:
            marked()
        return _follow(display, display_name, window, hud_pid, game_title, game_window)
    finally:
        close(display)
