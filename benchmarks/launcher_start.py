"""How long the Linux launcher takes to start the HUD: from the launcher's
start, from a shell with no Wine variables, to its exec of the HUD's Wine,
beside the stand-in game running under Wine on the rig's display. The exec
is seen as the launcher's process, or a child of it, turning into Wine's
loader (its /proc/PID/exe, read again and again); the HUD is then ended at
once. And as the wrapper of a game's command: from the launcher's start to
the command's exec. The launcher of the checkout and that of other commits
(the bash launcher's last one, by default) take turns run by run, each
given the HUD's path. Prints the median and the spread (min-max) of each,
in milliseconds. Figures, not pass or fail.

    launcher_start.py --windows-build DIR [--runs N] [--baseline COMMIT...]
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

from hudsupport import hudrig
from hudsupport.hudrig import LAUNCHER, ROOT

RUNS = 20
# The last commit of the launcher in bash.
BASELINE = "b2c5e3a"
READY_TIMEOUT = 30.0
LAUNCH_TIMEOUT = 30.0
# The programs a process of Wine's loader runs.
WINE_LOADERS = ("wine", "wine64", "wine-preloader", "wine64-preloader")
# The wrapped game's command: a program no launcher runs of its own.
GAME_COMMAND = "sleep"


def baseline_launcher(folder, commit):
    """The launcher's folder of `commit`, in folder/commit; its entry."""
    place = os.path.join(folder, commit)
    os.makedirs(place)
    archive = subprocess.run(["git", "-C", ROOT, "archive", commit, "launcher"], check=True,
                             capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", place], input=archive, check=True)
    return os.path.join(place, "launcher", "tavrel-hud-linux.sh")


def runs(pid, names):
    """Whether the process, or one of its children, now runs one of the
    programs named."""
    for process in [pid] + children_of(pid):
        try:
            if os.path.basename(os.readlink(f"/proc/{process}/exe")) in names:
                return True
        except OSError:
            pass
    return False


def children_of(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as listed:
            return [int(child) for child in listed.read().split()]
    except OSError:
        return []


def one_start(rig, launcher, hud_exe, wrapping):
    """Milliseconds from the launcher's start to its exec of the HUD's Wine,
    or, wrapping, of the game's command."""
    names = (GAME_COMMAND,) if wrapping else WINE_LOADERS
    words = [launcher, hud_exe] + ([GAME_COMMAND, "30"] if wrapping else [])
    with tempfile.TemporaryFile() as errors:
        start = time.monotonic()
        process = subprocess.Popen(words, env=rig.shell_env(), cwd=rig.scratch,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=errors, start_new_session=True)
        try:
            # No sleep: the moment counts, and the machine has other cores.
            while not runs(process.pid, names):
                if process.poll() is not None or time.monotonic() - start > LAUNCH_TIMEOUT:
                    errors.seek(0)
                    raise RuntimeError(f"{launcher} started nothing (exit {process.poll()}): "
                                       + errors.read().decode(errors="replace"))
            return (time.monotonic() - start) * 1000.0
        finally:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def measure(build_dir, runs=RUNS, baselines=(BASELINE,)):
    """{"launcher, to what is timed": [milliseconds of each run]}, the
    checkout's and the baselines', all run in turn beside one game."""
    scratch = tempfile.mkdtemp(prefix="tavrel-launcher-start-")
    try:
        hud_exe = os.path.join(scratch, "TavrelHud.exe")
        launchers = {"checkout": LAUNCHER}
        for commit in baselines:
            launchers[commit] = baseline_launcher(scratch, commit)
        with hudrig.Rig(build_dir, prefix=hudrig.prefix_path(
                build_dir, "launcher-start")) as rig:
            shutil.copyfile(rig.hud_exe, hud_exe)
            rig.start_game(timeout=READY_TIMEOUT)
            times, unable = {}, set()
            for _ in range(runs):
                for wrapping, what in ((False, "the HUD's Wine"), (True, "the game's command")):
                    for name, launcher in launchers.items():
                        key = f"{name}, to {what}"
                        if key in unable:
                            continue
                        try:
                            milliseconds = one_start(rig, launcher, hud_exe, wrapping)
                        except RuntimeError:
                            if not wrapping:
                                raise
                            # A launcher from before the wrapper was.
                            unable.add(key)
                            times.pop(key, None)
                            continue
                        times.setdefault(key, []).append(milliseconds)
        return times
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def summary(milliseconds):
    """(median, min, max) of one launcher's runs."""
    return statistics.median(milliseconds), min(milliseconds), max(milliseconds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--windows-build", required=True)
    parser.add_argument("--runs", type=int, default=RUNS)
    parser.add_argument("--baseline", nargs="+", default=[BASELINE],
                        help="the commits whose launchers run beside the checkout's")
    options = parser.parse_args()
    times = measure(os.path.abspath(options.windows_build), options.runs, options.baseline)
    for name, milliseconds in times.items():
        print("%s: median %.1f ms (%.1f-%.1f) over %d runs"
              % ((name,) + summary(milliseconds) + (len(milliseconds),)))


if __name__ == "__main__":
    main()
