"""The HUD's frame period attached to a game playing a drive, beside the
floor program's, on each Direct3D 9 backend, under the Wine TAVREL_WINE names
(hudsupport/wines.py; inside its chroot for a Wine of a chroot). Prints one
JSON line: the Wine, Mesa, and for each backend the periods of each run in
seconds. figures.py runs it for the Wines besides this machine's.

    TAVREL_WINE=wine10 periods.py --build-dir DIR [--runs N]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

from hudsupport import wines, winecost

# As figures.py measures the frame period: once settled, strace on the
# program's first thread for a few seconds.
SETTLE_SECONDS = 2.0
PERIOD_SECONDS = 3.0
START_INPUTS = "inputs 63.5 0.75 0.25 1 0.5"
START_SAMPLE = (50, 75, 25, 100, 50)
PICTURE_TIMEOUT = 30.0


def floor_period(rig, build_dir):
    floor = winecost.start_floor(rig, build_dir, PICTURE_TIMEOUT)
    time.sleep(SETTLE_SECONDS)
    period, _ = winecost.frame_period(floor.process.pid, PERIOD_SECONDS)
    floor.process.terminate()
    floor.process.wait(PICTURE_TIMEOUT)
    return period


def hud_period(rig, drive):
    hud = rig.start_hud(PICTURE_TIMEOUT)
    game = rig.start_stage(START_INPUTS)
    rig.wait_picture(lambda picture: winecost.bar_faults(picture, START_SAMPLE),
                     PICTURE_TIMEOUT)
    game.write("play %s" % drive)
    time.sleep(SETTLE_SECONDS)
    period, _ = winecost.frame_period(hud.process.pid, PERIOD_SECONDS)
    game.read_line(PICTURE_TIMEOUT)
    game.send("quit")
    game.wait_exit(PICTURE_TIMEOUT)
    rig.close_hud()
    if hud.wait_exit(PICTURE_TIMEOUT) != 0:
        raise RuntimeError("TavrelHud.exe ended with %s after WM_CLOSE" % hud.process.returncode)
    return period


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    wines.enter(sys.argv)
    build_dir = os.path.abspath(options.build_dir)
    scratch = tempfile.mkdtemp(prefix="tavrel-periods-")
    drive = os.path.join(scratch, "drive.txt")
    winecost.write_drive(drive, 2 * SETTLE_SECONDS + PERIOD_SECONDS + 2)
    figures = {"mesa": subprocess.run(
        ["dpkg-query", "-W", "-f=${Version}", "libgl1-mesa-dri:i386"], capture_output=True,
        text=True).stdout.strip()}
    with winecost.rigs_per_backend(build_dir, "figures") as rigs:
        for backend, rig in rigs.items():
            figures["wine"] = rig.wine_version
            figures[backend] = {"hud": [], "floor": []}
        # The backends take turns run by run, so the machine's load falls on
        # each alike.
        for run in range(options.runs):
            for backend, rig in rigs.items():
                figures[backend]["floor"].append(floor_period(rig, build_dir))
                figures[backend]["hud"].append(hud_period(rig, drive))
                print("run %d, %s: floor %.1f ms, HUD %.1f ms" % (
                    run + 1, backend, 1000 * figures[backend]["floor"][-1],
                    1000 * figures[backend]["hud"][-1]), file=sys.stderr, flush=True)
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
