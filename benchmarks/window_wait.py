"""What the launcher's wait for the game's window costs while no game window
comes: the share of a core taken by the launcher's process and by the X
server that answers it, on an Xvfb of its own holding WINDOWS windows (half
top-level frames, half titled clients inside them, as under a window
manager). Beside it, the wait the launcher had before: a walk of the whole
tree every 0.5 s. Each runs for SECONDS on an idle display, then beside a
client that retitles one of its windows ten times a second (a clock in a
panel). Figures, not pass or fail.

    PYTHONPATH=launcher:testbed/python python3 benchmarks/window_wait.py \\
        [--windows 400 2000] [--seconds 10]
"""

import argparse
import ctypes
import os
import signal
import time

from hudsupport.hudrig import start_xvfb
from tavrelhud import x11

GAME_TITLE = "Pellmire Rally - DirectX9"
WALK_INTERVAL = 0.5
# The launcher's own wake-up when nothing is heard.
WAIT_TIMEOUT = 1.0
RETITLES_PER_SECOND = 10
TICKS = os.sysconf("SC_CLK_TCK")

_lib = ctypes.CDLL("libX11.so.6")
_lib.XOpenDisplay.restype = ctypes.c_void_p
_lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_lib.XDefaultRootWindow.restype = ctypes.c_ulong
_lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_lib.XCreateSimpleWindow.restype = ctypes.c_ulong
_lib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [
    ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
_lib.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
_lib.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_lib.XCloseDisplay.argtypes = [ctypes.c_void_p]


def populate(name, count):
    """count windows on the display, held by a connection of their own,
    which is returned with one client window to retitle."""
    connection = _lib.XOpenDisplay(name.encode())
    root = _lib.XDefaultRootWindow(connection)
    client = None
    for number in range(count // 2):
        frame = _lib.XCreateSimpleWindow(connection, root, 0, 0, 20, 20, 0, 0, 0)
        client = _lib.XCreateSimpleWindow(connection, frame, 0, 0, 20, 20, 0, 0, 0)
        _lib.XStoreName(connection, client, b"window %d" % number)
        _lib.XMapWindow(connection, client)
        _lib.XMapWindow(connection, frame)
    _lib.XSync(connection, 0)
    return connection, client


def retitling(name, window):
    """Another client, in a process of its own, that retitles window
    RETITLES_PER_SECOND times a second until it is ended; its pid."""
    pid = os.fork()
    if pid:
        return pid
    connection = _lib.XOpenDisplay(name.encode())
    tick = 0
    while True:
        time.sleep(1.0 / RETITLES_PER_SECOND)
        _lib.XStoreName(connection, window, b"12:%02d" % (tick % 60))
        _lib.XSync(connection, 0)
        tick += 1


def server_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def walking(display, deadline):
    while time.monotonic() < deadline:
        assert x11.windows_titled(display, GAME_TITLE) == []
        time.sleep(WALK_INTERVAL)


def waiting(display, deadline):
    while time.monotonic() < deadline:
        x11.wait_for_events(display, min(WAIT_TIMEOUT, max(0.0, deadline - time.monotonic())))
        assert x11.watched_titled(display, GAME_TITLE) == []


def share(loop, name, xvfb, seconds):
    """(% of a core for this process, for the X server) over seconds of the
    loop, on a connection of its own; the watch's first walk comes before."""
    display, reason = x11.connect(name)
    assert display is not None, reason
    try:
        x11.watched_titled(display, GAME_TITLE)
        own, server, started = time.process_time(), server_seconds(xvfb), time.monotonic()
        loop(display, started + seconds)
        spent = time.monotonic() - started
        return ((time.process_time() - own) / spent * 100,
                (server_seconds(xvfb) - server) / spent * 100)
    finally:
        x11.close(display)


def first_walk_ms(name):
    display, _ = x11.connect(name)
    try:
        started = time.perf_counter()
        x11.watched_titled(display, GAME_TITLE)
        return (time.perf_counter() - started) * 1000
    finally:
        x11.close(display)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--windows", type=int, nargs="+", default=[400, 2000])
    parser.add_argument("--seconds", type=float, default=10.0)
    options = parser.parse_args()
    x11._library()
    for count in options.windows:
        xvfb, name = start_xvfb()
        try:
            connection, client = populate(name, count)
            print("%d windows on %s; the watch's first walk: %.0f ms"
                  % (count, name, first_walk_ms(name)))
            for activity in ("idle", "a title changed %d times a second" % RETITLES_PER_SECOND):
                clock = retitling(name, client) if activity != "idle" else None
                try:
                    for what, loop in (("the walk every %g s" % WALK_INTERVAL, walking),
                                       ("the event wait", waiting)):
                        own, server = share(loop, name, xvfb.pid, options.seconds)
                        print("  %s, %s: launcher %.2f %% of a core, X server %.2f %%"
                              % (activity, what, own, server))
                finally:
                    if clock:
                        os.kill(clock, signal.SIGKILL)
                        os.waitpid(clock, 0)
            _lib.XCloseDisplay(connection)
        finally:
            xvfb.terminate()
            xvfb.wait()


if __name__ == "__main__":
    main()
