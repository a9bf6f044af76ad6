"""The HUD's frame period and CPU attached to a game playing a drive, beside
the floor program's on the same Direct3D 9 and with the same settings, for
each configuration (Wine's own Direct3D 9 with and without its
command-stream thread, DXVK plainly and with the launcher's settings),
under the Wine TAVREL_WINE names (hudsupport/wines.py; inside its chroot for
a Wine of a chroot). As root: the frames are timed from the kernel's
tracepoints (winecost.frame_figures), which stop no thread, so the CPU is
measured over the same window.

Everything runs pinned to a few cores (the least busy ones when --cpus is
not given), and the floor and the HUD take turns: in every run each
configuration's floor and HUD, one after the other, in an order that
alternates from run to run. Prints one JSON line: the Wine, Mesa, the
cores, the machine's load, and for each configuration the figures of each
run. figures.py runs it for each Wine.

    TAVREL_WINE=wine10 periods.py --build-dir DIR [--runs N] [--window S]
                                  [--cpus LIST]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

from hudsupport import hudrig, wines, winecost

SETTLE_SECONDS = 2.0
START_INPUTS = "inputs 63.5 0.75 0.25 1 0.5"
START_SAMPLE = (50, 75, 25, 100, 50)
PICTURE_TIMEOUT = 30.0
# Enough for the HUD, the game, Xvfb, the Wine server and a command-stream
# thread that spins, each on a core of its own.
PINNED_CORES = 4

# (name, backend, variables for the HUD and the floor alone). The launcher's
# settings: csmt=0 on Wine's own Direct3D 9; on DXVK one shader-compiler
# thread, no state cache and no log.
CONFIGURATIONS = (
    ("wined3d", hudrig.WINED3D, {}),
    ("wined3d csmt=0", hudrig.WINED3D, {"WINE_D3D_CONFIG": "csmt=0"}),
    ("dxvk", hudrig.DXVK, {}),
    ("dxvk, the launcher's settings", hudrig.DXVK, {
        "DXVK_CONFIG": "dxvk.numCompilerThreads = 1", "DXVK_STATE_CACHE": "disable",
        "DXVK_LOG_LEVEL": "none"}),
)


def cpu_times():
    """{cpu: (busy, all)} jiffies from /proc/stat."""
    times = {}
    with open("/proc/stat") as stat:
        for line in stat:
            name, *fields = line.split()
            if name.startswith("cpu") and name != "cpu":
                ticks = [int(field) for field in fields[:8]]
                # idle and iowait are the 4th and 5th.
                times[int(name[3:])] = (sum(ticks) - ticks[3] - ticks[4], sum(ticks))
    return times


def busy_shares(before, after, cpus):
    busy = sum(after[cpu][0] - before[cpu][0] for cpu in cpus)
    total = sum(after[cpu][1] - before[cpu][1] for cpu in cpus)
    return busy / total if total else 0.0


def least_busy_cores(count, seconds=2.0):
    """The `count` cores the machine used least over `seconds`."""
    before = cpu_times()
    time.sleep(seconds)
    after = cpu_times()
    shares = sorted((busy_shares(before, after, [cpu]), cpu) for cpu in after
                    if cpu in os.sched_getaffinity(0))
    return sorted(cpu for _, cpu in shares[:count])


def parse_cpus(text):
    """"0-3,8" as [0, 1, 2, 3, 8]."""
    cpus = set()
    for part in text.split(","):
        low, _, high = part.partition("-")
        cpus.update(range(int(low), int(high or low) + 1))
    return sorted(cpus)


def floor_figures(rig, build_dir, window, extra_env):
    floor = winecost.start_floor(rig, build_dir, PICTURE_TIMEOUT, extra_env)
    time.sleep(SETTLE_SECONDS)
    figures = winecost.frame_figures(floor.process.pid, window, time.monotonic, time.sleep)
    floor.process.terminate()
    floor.process.wait(PICTURE_TIMEOUT)
    return figures


def hud_figures(rig, drive, window, extra_env):
    hud = rig.start_hud(PICTURE_TIMEOUT, extra_env=extra_env)
    game = rig.start_stage(START_INPUTS)
    rig.wait_picture(lambda picture: winecost.bar_faults(picture, START_SAMPLE),
                     PICTURE_TIMEOUT)
    # The drive lasts longer than the settling and the window; the game
    # answers when it has played it.
    game.write("play %s" % drive)
    time.sleep(SETTLE_SECONDS)
    figures = winecost.frame_figures(hud.process.pid, window, time.monotonic, time.sleep)
    game.read_line(PICTURE_TIMEOUT)
    game.send("quit")
    game.wait_exit(PICTURE_TIMEOUT)
    rig.close_hud()
    if hud.wait_exit(PICTURE_TIMEOUT) != 0:
        raise RuntimeError("TavrelHud.exe ended with %s after WM_CLOSE" % hud.process.returncode)
    return figures


def measure(build_dir, runs, window):
    """{configuration: {"hud": [figures], "floor": [figures]}} and the Wine."""
    scratch = tempfile.TemporaryDirectory(prefix="tavrel-periods-")
    drive = os.path.join(scratch.name, "drive.txt")
    winecost.write_drive(drive, 2 * SETTLE_SECONDS + window + 2)
    measured = {name: {"hud": [], "floor": []} for name, _, _ in CONFIGURATIONS}
    with scratch, winecost.rigs_per_backend(build_dir, "figures") as rigs:
        version = next(iter(rigs.values())).wine_version
        for run in range(runs):
            for name, backend, extra_env in CONFIGURATIONS:
                turns = (("floor", lambda: floor_figures(rigs[backend], build_dir, window,
                                                         extra_env)),
                         ("hud", lambda: hud_figures(rigs[backend], drive, window, extra_env)))
                for program, take in turns[::1 if run % 2 == 0 else -1]:
                    measured[name][program].append(take())
                floor, hud = measured[name]["floor"][-1], measured[name]["hud"][-1]
                print("run %d, %s: floor %.2f ms %.3f s/s, HUD %.2f ms %.3f s/s" % (
                    run + 1, name, 1000 * floor["period"], floor["cpu"], 1000 * hud["period"],
                    hud["cpu"]), file=sys.stderr, flush=True)
    return measured, version


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--window", type=float, default=4.0,
                        help="seconds over which each program is timed")
    parser.add_argument("--cpus", help="the cores to run on (0-3,8); by default the %d least "
                        "busy" % PINNED_CORES)
    options = parser.parse_args()
    # Chosen before the chroot's run, which keeps them.
    if options.cpus is None:
        options.cpus = ",".join(map(str, least_busy_cores(PINNED_CORES)))
        sys.argv += ["--cpus", options.cpus]
    cpus = parse_cpus(options.cpus)
    os.sched_setaffinity(0, cpus)
    wines.enter(sys.argv)
    build_dir = os.path.abspath(options.build_dir)
    others = [cpu for cpu in range(os.cpu_count()) if cpu not in cpus]
    load_at_start, times_at_start = os.getloadavg()[0], cpu_times()
    measured, version = measure(build_dir, options.runs, options.window)
    times_at_end = cpu_times()
    figures = {
        "wine": version, "cpus": cpus, "window": options.window,
        "mesa": subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libgl1-mesa-dri:i386"],
                               capture_output=True, text=True).stdout.strip(),
        "load": [load_at_start, os.getloadavg()[0]],
        "busy": {"pinned": busy_shares(times_at_start, times_at_end, cpus),
                 "others": busy_shares(times_at_start, times_at_end, others)},
        "configurations": measured}
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
