"""The HUD's figures: what TavrelHud.exe costs under Wine beside the floor
program, how soon it shows its first frame and a starting game's inputs, and
on the host the cost of one overlay pass and the rate of the exhaustive
conversion sweep. Prints a table of medians over several runs.

    figures.py --windows-build DIR --host-build DIR [--runs N] [--window S]
               [--no-sweep]
"""

import argparse
import json
import os
import statistics
import subprocess
import tempfile
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from hudsupport import hudpicture, hudrig, winecost  # noqa: E402

# Before a load is measured, the program settles: start-up work, the first
# allocations of the font and the device, the game's first writes.
SETTLE_SECONDS = 2.0
# What the game shows for the start-to-inputs figure: a divisor of 1 and
# words whose percentages are exact.
START_INPUTS = "inputs 63.5 0.75 0.25 1 0.5"
START_SAMPLE = (50, 75, 25, 100, 50)
PICTURE_TIMEOUT = 30.0


def measure(pid, seconds):
    return winecost.measure_load(pid, seconds, time.monotonic, time.sleep)


def floor_load(rig, build_dir, seconds):
    floor = rig.start(winecost.floor_exe(build_dir), name="floor", stdin=subprocess.DEVNULL)
    hudrig.wait_until(lambda: find_window(rig, winecost.FLOOR_TITLE), PICTURE_TIMEOUT,
                      what="the floor window")
    time.sleep(SETTLE_SECONDS)
    load = measure(floor.process.pid, seconds)
    floor.process.terminate()
    floor.process.wait(30)
    return load


def find_window(rig, title):
    found = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], env=rig.env,
                           capture_output=True, text=True, check=False)
    return found.stdout.split()


def one_run(rig, build_dir, drive, seconds):
    """One of each figure under Wine, in a fixed order: floor, the HUD
    alone, then the HUD with a game playing a drive."""
    figures = {}
    figures["floor cpu"], figures["floor rss"] = floor_load(rig, build_dir, seconds)

    started = time.monotonic()
    hud = rig.start_hud(PICTURE_TIMEOUT)
    rig.wait_picture(hudpicture.ground_and_panel_faults, PICTURE_TIMEOUT)
    figures["first frame"] = time.monotonic() - started

    time.sleep(SETTLE_SECONDS)
    figures["detached cpu"], figures["detached rss"] = measure(hud.process.pid, seconds)

    started = time.monotonic()
    game = rig.start_game()
    game.send("primary block")
    game.send(START_INPUTS)
    rig.wait_picture(lambda picture: winecost.bar_faults(picture, START_SAMPLE),
                     PICTURE_TIMEOUT)
    figures["game to inputs"] = time.monotonic() - started

    # The drive runs for longer than the settling and the measuring; the game
    # answers when it has played it.
    game.process.stdin.write(("play %s\n" % drive).encode())
    game.process.stdin.flush()
    time.sleep(SETTLE_SECONDS)
    figures["attached cpu"], figures["attached rss"] = measure(hud.process.pid, seconds)
    game.read_line(PICTURE_TIMEOUT)
    game.send("quit")
    game.wait_exit(PICTURE_TIMEOUT)

    rig.close_hud()
    figures["hud exit code"] = hud.wait_exit(PICTURE_TIMEOUT)
    return figures


def wine_figures(build_dir, runs, seconds):
    scratch = tempfile.mkdtemp(prefix="tavrel-figures-")
    drive = os.path.join(scratch, "drive.txt")
    winecost.write_drive(drive, 2 * SETTLE_SECONDS + seconds)
    # A prefix of its own: the e2e tests end everything in theirs.
    prefix = os.path.join(build_dir, "figures-wineprefix")
    all_runs = []
    with hudrig.Rig(build_dir, prefix=prefix) as rig:
        winecost.keep_server_running(rig)
        for run in range(runs):
            figures = one_run(rig, build_dir, drive, seconds)
            print("run %d: %s" % (run + 1, ", ".join(
                "%s %.3g" % item for item in sorted(figures.items()))), flush=True)
            all_runs.append(figures)
    return all_runs


def run_benchmark(program, *arguments):
    done = subprocess.run([program, "--benchmark_format=json", *arguments], check=True,
                          capture_output=True, text=True)
    return json.loads(done.stdout)["benchmarks"]


def host_figures(host_build, sweep):
    figures = {}
    benchmarks = os.path.join(host_build, "tools", "benchmarks")
    for result in run_benchmark(os.path.join(benchmarks, "overlay_pass_benchmark"),
                                "--benchmark_repetitions=5"):
        if result.get("aggregate_name") == "median":
            unit = {"ns": 1, "us": 1e3, "ms": 1e6}[result["time_unit"]]
            figures[result["run_name"]] = result["real_time"] * unit
    if sweep:
        for result in run_benchmark(os.path.join(benchmarks, "conversion_sweep_benchmark")):
            figures[result["name"]] = result["words/s"]
    return figures


def median(runs, key):
    return statistics.median(run[key] for run in runs)


def ratio_median(runs, key, floor_key):
    return statistics.median(run[key] / run[floor_key] for run in runs)


def print_table(runs, host, seconds):
    rows = []
    for state in ("attached", "detached"):
        rows.append(("HUD CPU, %s (s per s)" % state, "%.3f" % median(runs, state + " cpu"),
                     "%.2f x floor" % ratio_median(runs, state + " cpu", "floor cpu")))
        rows.append(("HUD resident memory, %s" % state,
                     "%.1f MiB" % (median(runs, state + " rss") / 1024),
                     "%.2f x floor" % ratio_median(runs, state + " rss", "floor rss")))
    rows.append(("floor CPU (s per s)", "%.3f" % median(runs, "floor cpu"), ""))
    rows.append(("floor resident memory", "%.1f MiB" % (median(runs, "floor rss") / 1024), ""))
    rows.append(("TavrelHud.exe start to first frame",
                 "%.0f ms" % (1000 * median(runs, "first frame")), ""))
    rows.append(("game start to its inputs on screen",
                 "%.0f ms" % (1000 * median(runs, "game to inputs")), ""))
    for name, value in host.items():
        if name.startswith("BM_") and "Sweep" in name:
            kind = "pedal" if "Pedal" in name else "steer"
            threads = name.split("/")[1]
            rows.append(("host sweep, %s, %s threads" % (kind, threads),
                         "%.0f M words/s" % (value / 1e6),
                         "2^32 in %.0f s" % (2**32 / value)))
        else:
            state = "attached" if "Attached" in name else "detached"
            rows.append(("host overlay pass, %s" % state, "%.0f ns" % value,
                         "stand-in rasteriser included"))
    print()
    print("Medians of %d runs under Wine (%g s windows), host medians of 5:" %
          (len(runs), seconds))
    print()
    print("| figure | value | |")
    print("|---|---|---|")
    for row in rows:
        print("| %s | %s | %s |" % row)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--windows-build", required=True)
    parser.add_argument("--host-build", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--window", type=float, default=5.0,
                        help="seconds over which a load is measured")
    parser.add_argument("--no-sweep", action="store_true",
                        help="leave out the exhaustive sweep (minutes on few cores)")
    options = parser.parse_args()
    runs = wine_figures(os.path.abspath(options.windows_build), options.runs, options.window)
    bad_exits = [run["hud exit code"] for run in runs if run["hud exit code"] != 0]
    host = host_figures(os.path.abspath(options.host_build), not options.no_sweep)
    print_table(runs, host, options.window)
    if bad_exits:
        print("\nTavrelHud.exe ended with exit codes %s after WM_CLOSE" % bad_exits)
        raise SystemExit(1)


if __name__ == "__main__":
    main()
