"""How long launcher/tavrelhud/x11.py takes on an Xvfb of its own holding
WINDOWS windows (half top-level, half their children, as a window manager's
frames hold clients): connect plus windows_titled, and one look at the top
level as mark_overlay makes each poll. Prints figures; asserts nothing.

Run from the top of the tree, with the launcher's package and the unit
tests' Xvfb helper on the path:
    PYTHONPATH=launcher:tests/launcher/unit python3 benchmarks/bench_x11.py
"""

import os
import statistics
import time

from tavrelhud import x11
import xserver

WINDOWS = 50
RUNS = 50
TITLE = "Tavrel HUD made from D3D Tutorial 03: Matrices"


def median_ms(action):
    times = []
    for _ in range(RUNS):
        started = time.perf_counter()
        action()
        times.append((time.perf_counter() - started) * 1000)
    return statistics.median(times), max(times)


def main():
    x11._library()  # loaded first, as the launcher's would be
    process, name = xserver.start_server()
    windows = xserver.Windows(name)
    try:
        for number in range(WINDOWS // 2):
            frame = windows.make(f"frame {number}", mapped=True)
            windows.make(None, f"window {number}", pid=1000 + number, parent=frame, mapped=True)
        windows.make(TITLE, pid=os.getpid())

        def connect_and_find():
            display, reason = x11.connect(name)
            assert display is not None, reason
            assert len(x11.windows_titled(display, TITLE)) == 1
            x11.close(display)

        display, _ = x11.connect(name)
        figures = {
            "connect + windows_titled + close": median_ms(connect_and_find),
            "windows_titled on an open connection": median_ms(
                lambda: x11.windows_titled(display, TITLE)),
            "top_level_titled + overlay check (one mark_overlay poll)": median_ms(
                lambda: [x11.cardinal(display, w, x11.OVERLAY_ATOM)
                         for w in x11.top_level_titled(display, TITLE)]),
        }
        x11.close(display)
    finally:
        windows.close()
        xserver.stop_server(process)
    print(f"{WINDOWS + 1} windows on {name}, {RUNS} runs each:")
    for what, (median, worst) in figures.items():
        print(f"  {what}: median {median:.2f} ms, worst {worst:.2f} ms")


if __name__ == "__main__":
    main()
