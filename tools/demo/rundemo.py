"""Shows TavrelHud.exe beside the stand-in game driving a short stage, and
writes what the HUD showed to a folder: hud.png (one pose) and hud.gif (the
stage). On the caller's display when $DISPLAY is set, else on Xvfb.

    rundemo.py [--backend wined3d|dxvk] BUILD_DIR OUT_DIR
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

from hudsupport import hudpicture as hp
from hudsupport.hudrig import BACKENDS, WINED3D, Rig

STAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stage.drive")
FRAME_PERIOD = 0.1  # seconds between the GIF's frames
# The still picture's pose and what the HUD shows for it.
POSE = ("inputs -47.5 0.82 0.35 0.6 0.2", (-37, 82, 35, 60, 20))
LIVE_REPEATS = 1000


def windows_path(path):
    # Wine's Z: drive is the Unix root.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def record_stage(rig, game, frames_dir):
    game.write("play " + windows_path(STAGE))
    count = 0
    while True:
        started = time.monotonic()
        rig.capture().save(os.path.join(frames_dir, f"frame{count:04d}.png"))
        count += 1
        try:
            answer = game.read_line(max(0.0, FRAME_PERIOD - (time.monotonic() - started)))
            if not answer.startswith("ok"):
                raise RuntimeError("game: " + answer)
            return count
        except TimeoutError:
            pass


def main(build_dir, out_dir, backend):
    live = bool(os.environ.get("DISPLAY"))
    os.makedirs(out_dir, exist_ok=True)
    png = os.path.join(out_dir, "hud.png")
    gif = os.path.join(out_dir, "hud.gif")
    with Rig(build_dir, live=live, backend=backend) as rig:
        game = rig.start_stage()
        hud = rig.start_hud()
        rig.wait_picture(hp.ground_and_panel_faults, 10)

        frames_dir = os.path.join(rig.scratch, "frames")
        os.makedirs(frames_dir)
        count = record_stage(rig, game, frames_dir)
        frames = sorted(os.listdir(frames_dir))
        subprocess.run(["convert", "-delay", str(round(FRAME_PERIOD * 100)), "-loop", "0",
                        *[os.path.join(frames_dir, f) for f in frames], "-layers",
                        "Optimize", gif], check=True)

        game.send(POSE[0])
        sample = hp.sample_of(POSE[1])
        picture = rig.wait_picture(lambda p: hp.bars_faults(p, sample), 10)
        picture.save(png)
        print(f"PNG: {os.path.abspath(png)}")
        print(f"GIF: {os.path.abspath(gif)} ({count} frames, {FRAME_PERIOD:.1f} s apart)")

        if live:
            print("The HUD stays up, the stage playing on; close its window to end.")
            game.write(f"play {windows_path(STAGE)} {LIVE_REPEATS}")
            hud.process.wait()
        else:
            rig.close_hud()
            hud.wait_exit(10)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--backend", choices=BACKENDS, default=WINED3D)
    parser.add_argument("build_dir")
    parser.add_argument("out_dir")
    options = parser.parse_args()
    if shutil.which("convert") is None:
        sys.exit("ImageMagick is not installed (run tools/setup.sh)")
    main(options.build_dir, options.out_dir, options.backend)
