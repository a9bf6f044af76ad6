"""How long the HUD's reads stop the game under Wine. For every
ReadProcessMemory the Wine server attaches to one of the game's threads with
ptrace, reads and detaches; the thread stands still from the attach to the
detach. This traces the server's ptrace calls with perf (as root, with
linux-perf installed) while each HUD given reads the stand-in game, taking
the HUDs in turn in every run, and prints medians over the runs.

    gamestop.py --windows-build DIR [--hud LABEL=EXE ...] [--runs N] [--window S]
                [--frame-loop]

Without --hud it measures the build's own TavrelHud.exe. The game's main
thread sleeps on its commands unless --frame-loop makes it spin as a game's
does; then the figures include how long the game itself saw its main thread
stand still over the same window (gamestall.py measures that alone).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

from hudsupport import hudrig, winecost

PICTURE_TIMEOUT = 30.0
SETTLE_SECONDS = 1.0
# The server is a 32-bit program: ptrace is system call 26 there, and these
# are its requests.
PTRACE_CALL = 26
PTRACE_ATTACH = 0x10
PTRACE_DETACH = 0x11
# Reads closer together than this belong to one overlay pass; passes are
# at least the HUD's 20 ms pause apart.
PASS_GAP_SECONDS = 0.005


def wine_server_pid(prefix):
    """The Wine server of the prefix: other Wine sessions run beside it."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/comm" % pid) as comm:
                if not comm.read().startswith("wineserver"):
                    continue
            if hudrig.environ_of(int(pid)).get("WINEPREFIX") == prefix:
                return int(pid)
        except OSError:
            continue
    raise RuntimeError("no Wine server for " + prefix)


def trace_ptrace(server, seconds, scratch):
    """(time, request, is entry) of the server's ptrace calls over `seconds`."""
    data = os.path.join(scratch, "perf.data")
    only_ptrace = "id == %d" % PTRACE_CALL
    subprocess.run(["perf", "record", "-q", "-o", data, "-p", str(server),
                    "-e", "raw_syscalls:sys_enter", "--filter", only_ptrace,
                    "-e", "raw_syscalls:sys_exit", "--filter", only_ptrace,
                    "--", "sleep", str(seconds)], check=True, stderr=subprocess.DEVNULL)
    script = subprocess.run(["perf", "script", "-i", data, "-F", "time,event,trace"],
                            check=True, capture_output=True, text=True).stdout
    calls = []
    request = None
    # " 1281.749355: raw_syscalls:sys_enter: NR 26 (10, cc6, 0, ...)", then
    # " 1281.749370:  raw_syscalls:sys_exit: NR 26 = 0".
    for line in script.splitlines():
        stamp = line.split(":", 1)[0]
        if "sys_enter" in line:
            request = int(line.split("(", 1)[1].split(",", 1)[0], 16)
            calls.append((float(stamp), request, True))
        elif request is not None:
            calls.append((float(stamp), request, False))
    return calls


def stops(calls):
    """Each stop of the game's thread: from entering an attach to leaving its
    detach, in seconds, with the time it began."""
    found = []
    began = None
    for stamp, request, entry in calls:
        if request == PTRACE_ATTACH and entry:
            began = stamp
        elif request == PTRACE_DETACH and not entry and began is not None:
            found.append((began, stamp - began))
            began = None
    return found


def passes_of(found):
    """The stops grouped by overlay pass."""
    passes = []
    last = None
    for began, length in found:
        if last is None or began - last > PASS_GAP_SECONDS:
            passes.append([])
        passes[-1].append(length)
        last = began
    return passes


def measure_hud(rig, game, frame_loop, exe, seconds, scratch):
    rig.hud_exe = exe
    hud = winecost.start_hud_showing_the_game(rig, PICTURE_TIMEOUT)
    time.sleep(SETTLE_SECONDS)
    if frame_loop:
        game.send("stalls")  # what came before is dropped
    found = stops(trace_ptrace(wine_server_pid(rig.prefix), seconds, scratch))
    felt = winecost.parse_stalls(game.send("stalls")) if frame_loop else None
    rig.close_hud()
    hud.wait_exit(PICTURE_TIMEOUT)
    if not found:
        raise RuntimeError("%s: no reads seen" % exe)
    lengths = [length for _, length in found]
    passes = passes_of(found)
    figures = {
        "stopped ms per s": 1000 * sum(lengths) / seconds,
        "reads per s": len(lengths) / seconds,
        "passes per s": len(passes) / seconds,
        "reads per pass": len(lengths) / len(passes),
        "us per read": 1e6 * statistics.median(lengths),
        "us per pass": 1e6 * statistics.median(sum(stops) for stops in passes),
    }
    if felt is not None:
        figures["game's gaps per s"] = felt["gaps"] / felt["seconds"]
        figures["game's stalled ms per s"] = felt["stalled-us"] / 1000 / felt["seconds"]
    return figures


def run_all(build_dir, huds, runs, seconds, frame_loop):
    """{label: [figures of each run]} for each (label, exe) of `huds`, taking
    the HUDs in turn in every run."""
    scratch = tempfile.mkdtemp(prefix="tavrel-gamestop-")
    results = {label: [] for label, _ in huds}
    # A prefix of its own: the e2e tests end everything in theirs.
    with hudrig.Rig(build_dir, prefix=os.path.join(build_dir, "gamestop-wineprefix")) as rig:
        game = rig.start_stage(winecost.READ_GAME_INPUTS[0],
                               args=["--frame-loop"] if frame_loop else [])
        for run in range(runs):
            for label, exe in huds:
                figures = measure_hud(rig, game, frame_loop, os.path.abspath(exe), seconds,
                                      scratch)
                results[label].append(figures)
                print("run %d, %s: %s (load %.1f)" % (
                    run + 1, label, ", ".join("%s %.3g" % item for item in figures.items()),
                    os.getloadavg()[0]), flush=True)
    shutil.rmtree(scratch, ignore_errors=True)
    return results


def can_trace():
    """perf traces another user's process, the Wine server, only as root."""
    return shutil.which("perf") is not None and os.geteuid() == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--windows-build", required=True)
    parser.add_argument("--hud", action="append", default=[], metavar="LABEL=EXE")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--window", type=float, default=5.0,
                        help="seconds traced for each HUD in each run")
    parser.add_argument("--frame-loop", action="store_true",
                        help="the game's main thread spins instead of sleeping")
    options = parser.parse_args()
    build_dir = os.path.abspath(options.windows_build)
    huds = [hud.split("=", 1) for hud in options.hud] or [
        ("TavrelHud.exe", os.path.join(build_dir, "TavrelHud.exe"))]

    results = run_all(build_dir, huds, options.runs, options.window, options.frame_loop)
    print()
    print("Medians of %d runs, %g s traced each:" % (options.runs, options.window))
    print()
    keys = list(results[huds[0][0]][0])
    print("| HUD | " + " | ".join(keys) + " |")
    print("|---" * (len(keys) + 1) + "|")
    for label, runs in results.items():
        print("| %s | " % label + " | ".join(
            "%.3g" % statistics.median(run[key] for run in runs) for key in keys) + " |")


if __name__ == "__main__":
    main()
