"""Soak: TavrelHud.exe under Wine for a long while (TAVREL_SOAK_SECONDS, ten
minutes unless told) beside a stand-in game that plays a drive, writing its
inputs every 10 ms, and exits and comes back every 5 seconds. Passes when the
HUD never dies, lets go of every game and takes up every new one, its
resident memory stays flat after warm-up, its last picture shows the last
inputs and it still ends with exit code 0 when its window is closed.

    soak.py --build-dir BUILD [--backend wined3d|dxvk]

The backend is Wine's own Direct3D 9 unless --backend or TAVREL_BACKEND
names DXVK.
"""

import argparse
import os
import statistics
import tempfile
import time

from hudsupport import hudpicture, hudrig, winecost

DEFAULT_SECONDS = 600
GAME_PERIOD_SECONDS = 5.0
# The game takes about half a second to start under Wine and a moment to
# show its last inputs and quit; the drive fills the rest of its 5 seconds.
DRIVE_SECONDS = 4.2
# The resident size rises by 4 to 5 MiB over the first three to five minutes
# (Wine's and Mesa's caches filling) and then holds to the KiB; it is
# measured from then on (from a third of the way into a shorter soak).
WARM_UP_SECONDS = 300
# Flat means: the size at the end exceeds that at the end of the warm-up by
# at most this. Over the five minutes after it the HUD draws about 15,000
# frames and takes up about 55 games, so a leak of 140 bytes a frame, or of
# 38 KiB a game, fails it.
RSS_GROWTH_BOUND_KIB = 2 * 1024
PICTURE_TIMEOUT = 10.0
# Inputs whose percentages are exact for a divisor of 1, one set per game in
# turn, so that a picture that stopped changing cannot pass.
CLOSING_INPUTS = [
    ("63.5 0.75 0.25 1 0.5", (50, 75, 25, 100, 50)),
    ("-127 0 1 0 0.1", (-100, 0, 100, 0, 10)),
    ("31.75 1 0 1 0.33", (25, 100, 0, 100, 33)),
    ("-63.5 0.5 0.5 0 1", (-50, 50, 50, 0, 100)),
]
ZERO_SAMPLE = (0, 0, 0, 0, 0)


def one_game(rig, drive, closing, last):
    """A game that starts, drives, shows `closing` inputs and, unless it is
    the last one, quits; the HUD must show those inputs and then zeros."""
    words, sample = closing
    game = rig.start_stage()
    game.send("play %s" % drive, timeout=DRIVE_SECONDS + 30)
    game.send("inputs " + words)
    rig.wait_picture(lambda picture: winecost.bar_faults(picture, sample), PICTURE_TIMEOUT)
    if last:
        return game
    game.send("quit")
    game.wait_exit(PICTURE_TIMEOUT)
    rig.wait_picture(lambda picture: winecost.bar_faults(picture, ZERO_SAMPLE),
                     PICTURE_TIMEOUT)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--backend", choices=hudrig.BACKENDS,
                        default=os.environ.get("TAVREL_BACKEND", hudrig.WINED3D))
    options = parser.parse_args()
    build_dir = os.path.abspath(options.build_dir)
    seconds = float(os.environ.get("TAVREL_SOAK_SECONDS", DEFAULT_SECONDS))
    warm_up = min(WARM_UP_SECONDS, seconds / 3)

    drive = os.path.join(tempfile.mkdtemp(prefix="tavrel-soak-"), "drive.txt")
    winecost.write_drive(drive, DRIVE_SECONDS)
    prefix = hudrig.prefix_path(build_dir, "soak", options.backend)
    with hudrig.Rig(build_dir, prefix=prefix, backend=options.backend) as rig:
        hud = rig.start_hud()
        rig.wait_picture(hudpicture.ground_and_panel_faults, PICTURE_TIMEOUT)
        pid = hud.process.pid
        started = time.monotonic()
        sizes = []  # (seconds since the start, KiB) after each game
        games = 0
        last_game = None
        while last_game is None:
            game_started = time.monotonic()
            last = game_started + GAME_PERIOD_SECONDS - started >= seconds
            last_game = one_game(rig, drive, CLOSING_INPUTS[games % len(CLOSING_INPUTS)],
                                 last)
            games += 1
            if not hud.running():
                raise SystemExit("FAIL: the HUD ended (exit %s) during game %d" %
                                 (hud.process.returncode, games))
            sizes.append((time.monotonic() - started, winecost.rss_kib(pid)))
            # Keep to the game's period when a game went quicker than it.
            time.sleep(max(0.0, game_started + GAME_PERIOD_SECONDS - time.monotonic()))

        # The last picture, with the last game still running: its inputs,
        # bars and value texts.
        words, sample = CLOSING_INPUTS[(games - 1) % len(CLOSING_INPUTS)]
        final_faults = hudpicture.picture_faults(rig, hudpicture.sample_of(sample))(rig.capture())
        elapsed = time.monotonic() - started
        rig.close_hud()
        exit_code = hud.wait_exit(PICTURE_TIMEOUT)
        last_game.send("quit")

    after_warm_up = [kib for at, kib in sizes if at >= warm_up]
    start_kib, end_kib = after_warm_up[0], after_warm_up[-1]
    print("soak on %s: %.0f s, %d games (one every %.2f s), HUD pid %d" %
          (options.backend, elapsed, games, elapsed / games, pid))
    print("resident memory: %d KiB at the start, %d KiB after %.0f s warm-up, "
          "%d KiB at the end (median %d, most %d); growth %+d KiB, bound %d KiB" %
          (sizes[0][1], start_kib, warm_up, end_kib, statistics.median(after_warm_up),
           max(after_warm_up), end_kib - start_kib, RSS_GROWTH_BOUND_KIB))
    minutes = {}
    for at, kib in sizes:
        minutes.setdefault(int(at // 60), kib)
    print("resident memory by minute (KiB): " +
          ", ".join("%d: %d" % item for item in sorted(minutes.items())))
    failures = []
    if end_kib - start_kib > RSS_GROWTH_BOUND_KIB:
        failures.append("resident memory grew by %d KiB" % (end_kib - start_kib))
    if final_faults:
        failures.append("last picture: " + "; ".join(final_faults))
    if exit_code != 0:
        failures.append("exit code %s after WM_CLOSE" % exit_code)
    if failures:
        raise SystemExit("FAIL: " + "; ".join(failures))
    print("PASS")


if __name__ == "__main__":
    main()
