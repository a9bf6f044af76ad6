"""How often the HUD's window shows when it starts on a busy machine: starts
and closes TavrelHud.exe again and again under Wine, each start on a fresh
virtual display just after the previous rig has ended its Wine server, while
disk writers and fork loops keep the machine busy, and prints per backend how
many starts showed a window.

    startstress.py --windows-build DIR [--starts N] [--backend wined3d|dxvk ...]
                   [--writers N] [--forkers N] [--hud EXE] [--winedebug CHANNELS]

--hud starts another build of the HUD; --winedebug keeps the HUD's Wine log
of each start that showed no window in the build folder
(startstress-BACKEND-N.log). Figures, not pass or fail.
"""

import argparse
import os
import shutil
import signal
import subprocess
import tempfile
import time

from hudsupport import hudrig

WINDOW_TIMEOUT = 30.0
EXIT_TIMEOUT = 10.0
# Each writer writes and flushes this much, again and again.
WRITE_MEGABYTES = 256


def start_load(folder, writers, forkers):
    """Processes that keep the disk and the process table busy until ended."""
    load = []
    for i in range(writers):
        target = os.path.join(folder, f"load-{i}")
        load.append(subprocess.Popen(
            ["sh", "-c", f"while :; do dd if=/dev/zero of='{target}' bs=1M "
                         f"count={WRITE_MEGABYTES} conv=fsync 2>/dev/null; done"],
            start_new_session=True))
    for _ in range(forkers):
        load.append(subprocess.Popen(["sh", "-c", "while :; do /bin/true; done"],
                                     start_new_session=True))
    return load


def end_load(load):
    for process in load:
        # Each leads a session of its own, which ends its dd with it.
        os.killpg(process.pid, signal.SIGTERM)
        process.wait()


def one_start(build_dir, backend, hud_exe, log_path):
    """(whether the HUD's window showed, how many tries the rig's desktop
    took). A HUD that showed is closed as a user would and must end with 0."""
    with hudrig.Rig(build_dir, backend=backend,
                    prefix=hudrig.prefix_path(build_dir, "startstress", backend)) as rig:
        extra = {"WINEDEBUG": os.environ["STRESS_WINEDEBUG"]} if log_path else None
        with open(log_path or os.devnull, "wb") as log:
            hud = rig.start(hud_exe or rig.hud_exe, name="hud", stdin=subprocess.DEVNULL,
                            extra_env=extra, stderr=log)
            try:
                rig.wait_hud(hud, WINDOW_TIMEOUT)
            except (RuntimeError, TimeoutError) as error:
                print(f"  {backend}: {error}", flush=True)
                return False, rig.desktop_tries
            rig.close_hud()
            code = hud.wait_exit(EXIT_TIMEOUT)
            if code != 0:
                print(f"  {backend}: the HUD ended with {code} after closing", flush=True)
            return code == 0, rig.desktop_tries


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--windows-build", required=True)
    parser.add_argument("--starts", type=int, default=200)
    parser.add_argument("--backend", action="append", choices=hudrig.BACKENDS)
    parser.add_argument("--writers", type=int, default=4)
    parser.add_argument("--forkers", type=int, default=4)
    parser.add_argument("--hud")
    parser.add_argument("--winedebug")
    options = parser.parse_args()
    build_dir = os.path.abspath(options.windows_build)
    if options.winedebug:
        os.environ["STRESS_WINEDEBUG"] = options.winedebug

    scratch = tempfile.mkdtemp(prefix="startstress-load-", dir=build_dir)
    load = start_load(scratch, options.writers, options.forkers)
    figures = []
    try:
        for backend in options.backend or hudrig.BACKENDS:
            shown = late_desktops = 0
            began = time.monotonic()
            for n in range(1, options.starts + 1):
                log_path = (os.path.join(build_dir, f"startstress-{backend}-{n}.log")
                            if options.winedebug else None)
                showed, desktop_tries = one_start(build_dir, backend, options.hud, log_path)
                shown += showed
                late_desktops += desktop_tries > 1
                if showed and log_path:
                    os.unlink(log_path)
            seconds = (time.monotonic() - began) / options.starts
            figures.append(f"{backend}: {shown} of {options.starts} starts showed a window "
                           f"({late_desktops} rigs met a late desktop; {seconds:.1f} s a start)")
            print(figures[-1], flush=True)
    finally:
        end_load(load)
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"{options.writers} disk writers, {options.forkers} fork loops")
    print("\n".join(figures))


if __name__ == "__main__":
    main()
