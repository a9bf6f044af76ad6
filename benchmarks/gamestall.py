"""What the game feels of the HUD's reads: how long the stand-in game's main
thread stands still, measured from its own clock. The game runs a frame loop
(standin-game.exe --frame-loop) that spins on QueryPerformanceCounter and
keeps a histogram of each gap of 20 us or more between two reads; this takes
it with nothing beside it, beside the floor program and beside the HUD, in
turns, on Wine's own Direct3D 9 and on DXVK, and prints medians over the runs
with each row's difference from the nothing row.

    gamestall.py --windows-build DIR [--runs N] [--window S]
"""

import argparse
import os
import statistics
import time

from hudsupport import hudrig, winecost

PICTURE_TIMEOUT = 30.0
# After a program starts beside the game: its start-up work, and the HUD's
# first passes, are not what is measured.
SETTLE_SECONDS = 1.0
NOTHING, FLOOR, HUD = "nothing", "the floor program", "the HUD"
BESIDE = (NOTHING, FLOOR, HUD)
PERCENTILE = 0.99


def start_beside(rig, what):
    """The program beside the game, once it runs as it will while measured:
    the floor drawing, the HUD showing the game's inputs."""
    if what == FLOOR:
        return winecost.start_floor(rig, rig.build_dir, PICTURE_TIMEOUT)
    if what == HUD:
        return winecost.start_hud_showing_the_game(rig, PICTURE_TIMEOUT)
    return None


def stop_beside(rig, what, program):
    if what == FLOOR:
        program.process.terminate()
        program.process.wait(PICTURE_TIMEOUT)
    elif what == HUD:
        rig.close_hud()
        program.wait_exit(PICTURE_TIMEOUT)


def measure(game, seconds):
    """The game's stalls over `seconds`, as figures a second."""
    game.send("stalls")  # what came before is dropped
    time.sleep(seconds)
    stalls = winecost.parse_stalls(game.send("stalls"))
    window = stalls["seconds"]
    return {
        "stalled ms per s": stalls["stalled-us"] / 1000 / window,
        "gaps per s": stalls["gaps"] / window,
        "p99 us": winecost.stall_percentile_us(stalls, PERCENTILE) or 0.0,
        "longest us": stalls["longest-us"],
        "pumped ms per s": stalls["pumped-us"] / 1000 / window,
    }


def one_run(rig, seconds):
    """{beside: figures} for one game on the rig, the programs beside it in
    turn."""
    game = rig.start_stage(winecost.READ_GAME_INPUTS[0], args=["--frame-loop"])
    figures = {}
    for what in BESIDE:
        program = start_beside(rig, what)
        time.sleep(SETTLE_SECONDS)
        figures[what] = measure(game, seconds)
        stop_beside(rig, what, program)
    game.send("quit")
    game.wait_exit(PICTURE_TIMEOUT)
    return figures


def run_all(build_dir, runs, seconds):
    """{backend: {beside: [figures of each run]}} and the Wine version; the
    backends take turns run by run, so the machine's load falls on each alike."""
    results = {backend: {what: [] for what in BESIDE} for backend in hudrig.BACKENDS}
    with winecost.rigs_per_backend(build_dir, "gamestall") as rigs:
        version = rigs[hudrig.WINED3D].wine_version
        print("Wine: %s" % version, flush=True)
        for run in range(runs):
            for backend in hudrig.BACKENDS:
                figures = one_run(rigs[backend], seconds)
                for what in BESIDE:
                    results[backend][what].append(figures[what])
                    print("run %d, %s, beside %s: %s (load %.1f)" % (
                        run + 1, backend, what, ", ".join(
                            "%s %.3g" % item for item in figures[what].items()),
                        os.getloadavg()[0]), flush=True)
    return results, version


def median(runs, key):
    return statistics.median(run[key] for run in runs)


def above_nothing(runs, nothing, key):
    """The median over the runs of a figure less the nothing row's of the
    same run."""
    return statistics.median(run[key] - alone[key] for run, alone in zip(runs, nothing))


def gap_text(us):
    return "%.0f µs" % us if us else "—"


HEADER = ["beside the game", "backend", "stalled", "gaps a second", "99th percentile",
          "longest", "stalled above nothing", "gaps above nothing", "each added gap"]


def rows(results):
    found = []
    for backend in hudrig.BACKENDS:
        nothing = results[backend][NOTHING]
        for what in BESIDE:
            runs = results[backend][what]
            cells = [what, backend,
                     "%.2f ms/s" % median(runs, "stalled ms per s"),
                     "%.0f" % median(runs, "gaps per s"),
                     gap_text(median(runs, "p99 us")),
                     gap_text(median(runs, "longest us"))]
            if what == NOTHING:
                cells += ["", "", ""]
            else:
                stalled = above_nothing(runs, nothing, "stalled ms per s")
                gaps = above_nothing(runs, nothing, "gaps per s")
                cells += ["%+.2f ms/s" % stalled, "%+.0f" % gaps,
                          "%.0f µs" % (1000 * stalled / gaps) if gaps >= 1 else "—"]
            found.append(cells)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--windows-build", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--window", type=float, default=5.0,
                        help="seconds measured beside each program in each run")
    options = parser.parse_args()
    results, version = run_all(os.path.abspath(options.windows_build), options.runs,
                               options.window)
    print()
    print("%s. Medians of %d runs of %g s; the game's main thread spinning, gaps of 20 µs "
          "or more between two of its clock reads:" % (version, options.runs, options.window))
    print()
    print("| " + " | ".join(HEADER) + " |")
    print("|" + "---|" * len(HEADER))
    for cells in rows(results):
        print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
