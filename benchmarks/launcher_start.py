"""How long the Linux launcher takes to start the HUD: from the launcher's
start, from a shell with no Wine variables, to its exec of the HUD's Wine,
beside the stand-in game running under Wine on the rig's display. The exec
is seen as the launcher's process turning into Wine's loader (its
/proc/PID/exe, read again and again); the HUD is then ended at once. The
launcher of the checkout and the bash launcher of an earlier commit take
turns run by run, each given the HUD's path. Prints the median and the
spread (min-max) of each, in milliseconds. Figures, not pass or fail.

    launcher_start.py --windows-build DIR [--runs N] [--baseline COMMIT]
"""

import argparse
import os
import shutil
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


def baseline_launcher(folder, commit):
    """The launcher of `commit`, in folder, beside nothing else."""
    path = os.path.join(folder, "tavrel-hud-linux.sh")
    text = subprocess.run(["git", "-C", ROOT, "show", f"{commit}:launcher/tavrel-hud-linux.sh"],
                          check=True, capture_output=True).stdout
    with open(path, "wb") as out:
        out.write(text)
    os.chmod(path, 0o755)
    return path


def runs_wine(pid):
    """Whether the process now runs Wine's loader; None once it has ended."""
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe")) in WINE_LOADERS
    except FileNotFoundError:
        return None


def one_start(rig, launcher, hud_exe):
    """Milliseconds from the launcher's start to its exec of the HUD's Wine."""
    with tempfile.TemporaryFile() as errors:
        start = time.monotonic()
        process = subprocess.Popen([launcher, hud_exe], env=rig.shell_env(), cwd=rig.scratch,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=errors)
        try:
            # No sleep: the moment counts, and the machine has other cores.
            while not runs_wine(process.pid):
                if process.poll() is not None or time.monotonic() - start > LAUNCH_TIMEOUT:
                    errors.seek(0)
                    raise RuntimeError(f"{launcher} started no HUD (exit {process.poll()}): "
                                       + errors.read().decode(errors="replace"))
            return (time.monotonic() - start) * 1000.0
        finally:
            process.kill()
            process.wait()


def measure(build_dir, runs=RUNS, baseline=BASELINE):
    """{launcher name: [milliseconds of each run]}, the checkout's and the
    baseline's, each run both in turn beside one game."""
    scratch = tempfile.mkdtemp(prefix="tavrel-launcher-start-")
    try:
        hud_exe = os.path.join(scratch, "TavrelHud.exe")
        launchers = {"checkout": LAUNCHER,
                     f"bash ({baseline})": baseline_launcher(scratch, baseline)}
        with hudrig.Rig(build_dir, prefix=hudrig.prefix_path(
                build_dir, "launcher-start")) as rig:
            shutil.copyfile(rig.hud_exe, hud_exe)
            rig.start_game(timeout=READY_TIMEOUT)
            times = {name: [] for name in launchers}
            for _ in range(runs):
                for name, launcher in launchers.items():
                    times[name].append(one_start(rig, launcher, hud_exe))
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
    parser.add_argument("--baseline", default=BASELINE,
                        help="the commit whose launcher runs beside the checkout's")
    options = parser.parse_args()
    times = measure(os.path.abspath(options.windows_build), options.runs, options.baseline)
    for name, milliseconds in times.items():
        print("%s: median %.0f ms (%.0f-%.0f) over %d runs"
              % ((name,) + summary(milliseconds) + (len(milliseconds),)))


if __name__ == "__main__":
    main()
