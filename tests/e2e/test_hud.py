"""TavrelHud.exe under Wine beside the stand-in game, checked by its picture.

Run one case, from the top of the tree:
    PYTHONPATH=testbed/python TAVREL_BUILD_DIR=build/windows-x86 \
        python3 tests/e2e/test_hud.py NoGame
on DXVK, with TAVREL_BACKEND=dxvk as well.
"""

import collections
import os
import re
import struct
import subprocess
import sys
import time
import unittest
import zipfile

from hudsupport import cases, hudpicture as hp, peimage, release, winecost
from hudsupport.hudrig import (BACKENDS, DXVK, GAME_CLASS, GAME_TITLE, HUD_TITLE, ROOT, WINED3D,
                               Rig, window_geometry)


BUILD_DIR = os.environ.get("TAVREL_BUILD_DIR", os.getcwd())
BACKEND = os.environ.get("TAVREL_BACKEND", WINED3D)
SHOWS_WITHIN = 10.0  # seconds for a change to reach the screen
# How long a picture that must not change is watched.
HOLDS_FOR = 1.5
# Bounds that tell a HUD that notices the game's end late, or never ends
# once closed, from one only slowed by the cases running beside it.
ZERO_AFTER_EXIT = 2.0
EXIT_AFTER_CLOSE = 10.0

# (steering divisor, command, expected steer, throttle, brake, handbrake, clutch).
# Steering reals are percent x 1.27 over the divisor, truncated toward zero.
LIVE_SAMPLES = (
    ("1", "inputs -127 0 0.5 1 0.82", (-100, 0, 50, 100, 82)),
    ("1", "inputs 127 1 0 0.5 0.99", (100, 100, 0, 50, 99)),
    ("1", "inputs 0 0.5 1 0 0", (0, 50, 100, 0, 0)),
    ("1", "inputs -47.5 0.82 0.5 1 0", (-37, 82, 50, 100, 0)),
    ("2", "inputs -95 0.25 0.75 0 1", (-37, 25, 75, 0, 100)),
    # 63.5, 1.0, the word 0, 0.5 and the sign bit alone, as raw words.
    ("1", "words 0x427E0000 0x3F800000 0 0x3F000000 0x80000000", (50, 100, 0, 50, 0)),
)
STAGE_INPUTS = ("inputs -47.5 0.82 0.5 1 0", (-37, 82, 50, 100, 0))
# Another game's, or another stage's.
OTHER_INPUTS = ("inputs 63.5 0.25 0 0.5 1", (50, 25, 0, 50, 100))


def zero_bars(picture):
    return hp.ground_and_panel_faults(picture) + hp.bars_faults(picture, hp.zero_sample())


class HudCase(unittest.TestCase):
    # Every end-to-end case runs once on each Direct3D 9.
    backends = BACKENDS

    def setUp(self):
        self.rig = Rig(BUILD_DIR, backend=BACKEND).__enter__()
        self.addCleanup(self.rig.close)

    def start_stage(self, *options, inputs=STAGE_INPUTS[0], slot="primary"):
        return self.rig.start_stage(inputs, args=options, slot=slot)

    def assert_shows(self, values, timeout=SHOWS_WITHIN):
        return self.rig.wait_picture(hp.picture_faults(self.rig, hp.sample_of(values)), timeout)

    def assert_holds_zero(self):
        """The zero picture, capture after capture, for HOLDS_FOR seconds."""
        self.rig.wait_picture(zero_bars, SHOWS_WITHIN)
        deadline = time.monotonic() + HOLDS_FOR
        while time.monotonic() < deadline:
            self.assertEqual(zero_bars(self.rig.capture()), [])


class NoGame(HudCase):
    def test_zero_picture_on_ground_and_panel(self):
        self.rig.start_hud()
        self.assert_shows((0, 0, 0, 0, 0))

    def test_window_class_title_size_top_most_and_never_active(self):
        self.rig.start_hud()
        facts = self.rig.hud_window_facts()
        shown = re.fullmatch(f'ok class "Tavrel HUD" title "{re.escape(HUD_TITLE)}" size 340x200 '
                             r'client (\d+)x(\d+) topmost 1 noactivate 1 appwindow 1 foreground 0',
                             facts)
        self.assertIsNotNone(shown, facts)
        # The client area is what the Wine's frame leaves; the picture read
        # back is that area, and the whole picture fits in it.
        client = tuple(map(int, shown.groups()))
        picture = self.rig.wait_picture(zero_bars, SHOWS_WITHIN)
        self.assertEqual((picture.width, picture.height), client)
        self.assertEqual(hp.fit_faults(*client), [])


# Where a Wine keeps the DPI it draws at, read as its session starts.
DPI_KEY = r"HKCU\Control Panel\Desktop"
DPI_VALUE = "LogPixels"
# 96 first: the client area the same Wine leaves there is the one every DPI must give.
DPIS = (96, 144, 192, 288)
# Points of the picture away from every edge, in client pixels, which keep
# their colours when a Wine stretches the window.
STRETCHED_POINTS = (((115, 82), hp.PANEL), ((100, 147), hp.PANEL), ((270, 82), hp.GROUND),
                    ((15, 160), hp.GROUND))


# Seen under Wine 10, with today's HUD and before it grew its window alike.
STRETCHED_DXVK = ("the Wine stretches the window, but DXVK's surface in it keeps the client "
                  "area's size, unstretched, and shows black")


def stretched_faults(picture, outer, client, scale):
    """What is wrong with a capture of the whole window, frame and all, that
    the Wine stretched by `scale`: its size, and the colours away from edges."""
    if (picture.width, picture.height) != (round(outer[0] * scale), round(outer[1] * scale)):
        return [f"the window shows as {picture.width}x{picture.height}, not {outer} x {scale}"]
    border = (outer[0] - client[0]) // 2
    left, top = border, outer[1] - client[1] - border
    return [f"({x},{y}) shows {picture.at(int((left + x) * scale), int((top + y) * scale))}, "
            f"not {colour}" for (x, y), colour in STRETCHED_POINTS
            if not hp.close_to(picture.at(int((left + x) * scale), int((top + y) * scale)),
                               colour)]


class HighDpi(HudCase):
    """At any DPI the HUD shows its whole picture: a Wine that draws a larger
    frame at a higher DPI (Wine 8) gets a window grown by what the frame
    takes, with the client area of 96 DPI; one that stretches the window for
    a program that is not DPI-aware (Wine 10) shows it whole, stretched."""

    def set_dpi(self, dpi):
        """A new session at `dpi`, in the case's own prefix, which goes with it."""
        added = subprocess.run(["wine", "reg", "add", DPI_KEY, "/v", DPI_VALUE, "/t", "REG_DWORD",
                                "/d", str(dpi), "/f"], env=self.rig.env, capture_output=True,
                               text=True)
        self.assertEqual(added.returncode, 0, added.stderr)
        self.rig.restart_session()

    def test_whole_picture_at_each_dpi(self):
        client_at_96 = None
        for dpi in DPIS:
            with self.subTest(dpi=dpi):
                self.set_dpi(dpi)
                hud = self.rig.start_hud()
                facts = self.rig.hud_window_facts()
                shown = re.search(r" size (\d+)x(\d+) client (\d+)x(\d+) ", facts)
                self.assertIsNotNone(shown, facts)
                outer, client = (tuple(map(int, shown.groups()[i:i + 2])) for i in (0, 2))
                print(f"{dpi} DPI: window {outer}, client {client}", file=sys.stderr)
                client_at_96 = client_at_96 or client
                self.assertEqual(client, client_at_96)
                self.assertEqual(outer[0], 340)
                self.assertGreaterEqual(outer[1], 200)
                top = self.rig.windows_titled(HUD_TITLE, visible_only=True)[0]
                (_, _, width, height), _ = window_geometry(self.rig.env["DISPLAY"], top)
                if (width, height) == outer:
                    self.rig.wait_picture(zero_bars, SHOWS_WITHIN)
                    self.assertEqual(hp.fit_faults(*client), [])
                elif self.rig.backend == DXVK:
                    self.skipTest(STRETCHED_DXVK)
                else:
                    self.rig.wait_picture(
                        lambda p: stretched_faults(p, outer, client, dpi / 96), SHOWS_WITHIN)
                self.rig.close_hud()
                self.assertEqual(hud.wait_exit(EXIT_AFTER_CLOSE), 0)


class LiveInputs(HudCase):
    def test_bars_and_texts_follow_the_inputs(self):
        game = self.rig.start_stage()
        self.rig.start_hud()
        for divisor, command, expected in LIVE_SAMPLES:
            with self.subTest(command=command, divisor=divisor):
                game.send("divisor " + divisor)
                game.send(command)
                self.assert_shows(expected)


class NotTheGame(HudCase):
    def test_window_of_another_class_or_title_is_ignored(self):
        self.rig.start_hud()
        for options in (("--class", "Other Window"), ("--title", "Pellmire Rally")):
            with self.subTest(options=options):
                game = self.start_stage(*options)
                self.assert_holds_zero()
                game.send("quit")
                game.wait_exit(10)
        # The same stage under the game's own class and title is taken.
        self.start_stage("--class", GAME_CLASS, "--title", GAME_TITLE)
        self.assert_shows(STAGE_INPUTS[1])


class StageLoads(HudCase):
    def test_inputs_appear_once_a_slot_is_set(self):
        self.rig.start_hud()
        for slot in ("primary", "fallback"):
            with self.subTest(slot=slot):
                game = self.rig.start_game()
                game.send(STAGE_INPUTS[0])
                # In the menus both slots hold 0.
                self.assert_holds_zero()
                game.send(f"{slot} block")
                self.assert_shows(STAGE_INPUTS[1])
                game.send("quit")
                game.wait_exit(10)
                self.rig.wait_picture(zero_bars, SHOWS_WITHIN)


class GameComesAndGoes(HudCase):
    def test_zeros_when_the_game_exits_and_inputs_when_it_returns(self):
        self.rig.start_hud()
        game = self.start_stage()
        self.assert_shows(STAGE_INPUTS[1])

        # Timed from the game's last answer, before its process has ended.
        game.send("quit")
        self.rig.wait_picture(zero_bars, ZERO_AFTER_EXIT)
        game.wait_exit(10)
        self.assert_shows((0, 0, 0, 0, 0))

        self.start_stage(inputs=OTHER_INPUTS[0])
        self.assert_shows(OTHER_INPUTS[1])


class Stages(HudCase):
    def test_each_stage_its_own_block_and_zeros_in_the_menus(self):
        self.rig.start_hud()
        game = self.start_stage()
        self.assert_shows(STAGE_INPUTS[1])
        # Back in the menus the slot holds 0; the stage's block keeps its words.
        game.send("primary 0")
        self.assert_shows((0, 0, 0, 0, 0))
        # The next stage has a block of its own; the first one still holds
        # the first stage's inputs.
        game.send("new-stage")
        game.send(OTHER_INPUTS[0])
        self.assert_shows(OTHER_INPUTS[1])


class CloseWindow(HudCase):
    def test_process_ends_with_zero_while_attached(self):
        hud = self.rig.start_hud()
        self.start_stage()
        self.assert_shows(STAGE_INPUTS[1])
        self.rig.close_hud()
        self.assertEqual(hud.wait_exit(EXIT_AFTER_CLOSE), 0)

    def test_process_ends_with_zero_while_detached(self):
        hud = self.rig.start_hud()
        self.assert_shows((0, 0, 0, 0, 0))
        self.rig.close_hud()
        self.assertEqual(hud.wait_exit(EXIT_AFTER_CLOSE), 0)


# Wine's log of the HUD with WINEDEBUG unset, as Proton's log or Lutris keeps
# it: Wine prints a fixme line for each call it has only a stub for.
ATTACHED_FOR = 5.0
# The HUD prints some once: the first frame's six line draws, which Wine's
# D3DX answers with a stub, and at start-up two from the input method and, on
# wined3d, three more (the card guess, a system query, the line pattern
# state): 11 in all on wined3d, 8 on DXVK. A call that printed one every
# frame would give some 40 a second, 200 over ATTACHED_FOR.
FIXME_LINES_ALLOWED = 20


class WineLog(HudCase):
    def test_few_fixme_lines_while_attached(self):
        # The game first: the first program in a prefix starts Wine's
        # services, and they would write to its standard error.
        self.start_stage()
        log_path = os.path.join(self.rig.scratch, "hud-stderr.txt")
        with open(log_path, "wb") as log:
            hud = self.rig.start_hud(extra_env={"WINEDEBUG": None}, stderr=log)
        self.assert_shows(STAGE_INPUTS[1])
        time.sleep(ATTACHED_FOR)
        self.rig.close_hud()
        self.assertEqual(hud.wait_exit(EXIT_AFTER_CLOSE), 0)
        with open(log_path, errors="replace") as log:
            fixmes = [line for line in log if "fixme:" in line]
        # "0124:fixme:d3dx:d3dx9_line_Draw iface ..." counted by its function.
        by_call = collections.Counter(line[line.index("fixme:"):].split()[0] for line in fixmes)
        print(f"{len(fixmes)} fixme lines: {dict(by_call)}", file=sys.stderr)
        self.assertLessEqual(len(fixmes), FIXME_LINES_ALLOWED, dict(by_call))


class FrameLoopGame(HudCase):
    def test_hud_follows_a_game_whose_main_thread_spins_and_its_stalls_restart(self):
        hud = self.rig.start_hud()
        game = self.start_stage("--frame-loop")
        self.assert_shows(STAGE_INPUTS[1])
        game.send(OTHER_INPUTS[0])
        self.assert_shows(OTHER_INPUTS[1])
        # Each answer covers the time since the one before.
        game.send("stalls")
        time.sleep(HOLDS_FOR)
        stalls = winecost.parse_stalls(game.send("stalls"))
        self.assertGreaterEqual(stalls["seconds"], HOLDS_FOR)
        self.assertLess(stalls["seconds"], HOLDS_FOR + SHOWS_WITHIN)
        self.assertGreater(stalls["frames"], 0)
        # "quit" ends the loop and the process.
        game.send("quit")
        self.assertEqual(game.wait_exit(10), 0)
        self.assert_shows((0, 0, 0, 0, 0))
        plain = self.rig.start_game()
        plain.write("stalls")
        self.assertTrue(plain.read_line().startswith("error no frame loop"))
        self.assertTrue(hud.running())


# An icon image's pixels follow its 40-byte bitmap header.
BITMAPINFOHEADER_SIZE = 40


def ico_pixels(ico):
    """{(width, height): ARGB pixels, top row first} of a 32-bit .ico."""
    pixels = {}
    for width, height, image in peimage.ico_images(ico):
        rows = [struct.unpack_from(f"<{width}I", image, BITMAPINFOHEADER_SIZE + 4 * width * row)
                for row in range(height)]
        pixels[(width, height)] = [pixel for row in reversed(rows) for pixel in row]
    return pixels


class FromZip(HudCase):
    def window_icons(self, title):
        """{(width, height): ARGB pixels} of the icons Wine gives a window."""
        window = self.rig.windows_titled(title, visible_only=True)[0]
        shown = subprocess.run(["xprop", "-id", window, "-notype",
                                "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"],
                               env=self.rig.env, capture_output=True, text=True).stdout
        numbers = [int(n) for n in shown.partition("=")[2].replace(",", " ").split()]
        icons = {}
        while numbers:
            width, height = numbers[:2]
            icons[(width, height)] = numbers[2 : 2 + width * height]
            numbers = numbers[2 + width * height :]
        return icons

    def test_unpacked_release_runs_beside_the_game(self):
        folder = os.path.join(self.rig.scratch, "Tavrel HUD")
        with zipfile.ZipFile(release.zip_path(ROOT, BUILD_DIR)) as archive:
            archive.extractall(folder)
        hud = self.rig.start_hud(exe=os.path.join(folder, "TavrelHud.exe"))
        self.start_stage()
        self.assert_shows(STAGE_INPUTS[1])
        # The icon is the program file's alone: the window has none of its
        # own, so Wine shows its stock icon for it, not ours.
        with open(os.path.join(BUILD_DIR, "release", "TavrelHud.ico"), "rb") as ico:
            ours = ico_pixels(ico.read())
        shown = self.window_icons(HUD_TITLE)
        self.assertTrue(shown)
        for size, pixels in shown.items():
            self.assertFalse(pixels == ours.get(size), f"the window shows our {size} icon")
        self.rig.close_hud()
        self.assertEqual(hud.wait_exit(EXIT_AFTER_CLOSE), 0)


if __name__ == "__main__":
    cases.main()
