"""Where the player's keys go on a desktop: Xvfb with a real window manager,
Debian's openbox with its default settings, which focuses each new window
that takes input focus. The stand-in game is shown and has the focus first;
then the launcher (launcher/tavrel-hud-linux.sh) starts the HUD beside it,
from a terminal or as the game's wrapper. Keys pressed on the display
(XTEST) must reach the game, which keeps _NET_ACTIVE_WINDOW and is never
deactivated, and a click on the HUD's body changes none of that; a click on
the close button of the frame openbox draws ends the HUD.

Run one case, from the top of the tree:
    PYTHONPATH=testbed/python TAVREL_BUILD_DIR=build/windows-x86 \\
        python3 tests/desktop/test_focus.py FromTerminal
on DXVK, with TAVREL_BACKEND=dxvk as well.
"""

import os
import time
import unittest

from hudsupport import cases
from hudsupport.desktop import (WINDOW_MANAGERS, click_close_button, click_middle, ended,
                                root_window_property, start_launcher_from_terminal,
                                start_window_manager, start_wrapped_game)
from hudsupport.gamekeys import GameEvents, key_faults, press_keys
from hudsupport.hudrig import (DXVK, GAME_TITLE, HUD_TITLE, WINED3D, Rig, prefix_path,
                               wait_until, window_pid)

BUILD_DIR = os.path.abspath(os.environ.get("TAVREL_BUILD_DIR", os.getcwd()))
BACKEND = os.environ.get("TAVREL_BACKEND", WINED3D)
INPUTS = "inputs -47.5 0.82 0.5 1 0"
WM_WITHIN = 15.0
SHOWS_WITHIN = 60.0
ENDS_WITHIN = 15.0
# How long the focus is watched after the HUD shows, or after a click, for
# the window manager or Wine to hand it on (both do it within a few
# milliseconds of the window's mapping or the click when they do).
WATCH_FOR = 2.0


class DesktopCase(unittest.TestCase):
    backends = (WINED3D, DXVK)
    maxDiff = None

    def setUp(self):
        # The prefix leaves its windows to the window manager, as a player's does.
        self.rig = Rig(BUILD_DIR, prefix=prefix_path(BUILD_DIR, "desktop", BACKEND),
                       backend=BACKEND, managed=True).__enter__()
        self.addCleanup(self.rig.close)
        self.display = self.rig.env["DISPLAY"]
        # openbox as Debian installs it, with its default settings alone.
        self.addCleanup(start_window_manager(WINDOW_MANAGERS["openbox"], self.rig.shell_env(),
                                             self.rig.scratch))
        self.events = GameEvents(os.path.join(self.rig.scratch, "game-events"))

    def game_options(self):
        return ["--show", "--events", self.events.path]

    def game_window(self):
        """The game's X window, once it shows."""
        return int(wait_until(lambda: self.rig.windows_titled(GAME_TITLE, visible_only=True),
                              SHOWS_WITHIN, 0.1, "the game's window")[0])

    def hud_window(self):
        """The HUD's X window (the one openbox frames), once it shows."""
        return int(wait_until(lambda: self.rig.windows_titled(HUD_TITLE, visible_only=True),
                              SHOWS_WITHIN, 0.1, "the HUD's window")[0])

    def assert_game_keeps_keys(self, game, after):
        """For a while the game stays the active window; then keys pressed
        on the display all reach it, and it has never been deactivated."""
        active = set()
        deadline = time.monotonic() + WATCH_FOR
        while time.monotonic() < deadline:
            active.add(root_window_property(self.display, "_NET_ACTIVE_WINDOW"))
            time.sleep(0.05)
        mark = self.events.mark()
        press_keys(self.display)
        faults = key_faults(self.events, mark)
        active.add(root_window_property(self.display, "_NET_ACTIVE_WINDOW"))
        faults += [f"the active window was 0x{window:x}, not the game's 0x{game:x}"
                   for window in sorted(active - {game})]
        self.assertEqual(faults, [], after)

    def assert_hud_stays_out_of_the_way(self, game, hud, hud_ended):
        """The game keeps its keys with the HUD shown and after a click on
        the HUD's body; a click on the HUD's close button ends it."""
        self.assert_game_keeps_keys(game, "the HUD shown")
        click_middle(self.display, hud)
        self.assert_game_keeps_keys(game, "the HUD's body clicked")
        self.assertIn(str(hud), self.rig.windows_titled(HUD_TITLE, visible_only=True),
                      "the HUD went at a click on its body")

        click_close_button(self.display, hud)
        wait_until(hud_ended, ENDS_WITHIN, 0.1, "the HUD's end after its close button")
        self.assertEqual(self.rig.windows_titled(HUD_TITLE), [])


class FromTerminal(DesktopCase):
    """The game clicked to the front, then the launcher run from a terminal."""

    def test_the_game_keeps_its_keys(self):
        game_program = self.rig.start_stage(INPUTS, args=self.game_options())
        game = self.game_window()
        click_middle(self.display, game)
        wait_until(lambda: root_window_property(self.display, "_NET_ACTIVE_WINDOW") == game,
                   WM_WITHIN, 0.1, "the game active")
        wait_until(self.events.activated, WM_WITHIN, 0.1, "the game told it is active")
        # Before the HUD: the game has its keys, or the rig is at fault.
        mark = self.events.mark()
        press_keys(self.display)
        self.assertEqual(key_faults(self.events, mark), [], "no HUD yet")

        launcher = start_launcher_from_terminal(self.rig)
        hud = self.hud_window()
        self.assert_hud_stays_out_of_the_way(game, hud, lambda: not launcher.running())
        self.assertEqual(launcher.process.returncode, 0)
        self.assertTrue(game_program.running())


class AsWrapper(DesktopCase):
    """The launcher as the game's wrapper, `tavrel-hud-linux.sh -- COMMAND`:
    the game's window, new, is focused by the window manager, and the HUD
    starts beside it."""

    def test_the_game_keeps_its_keys(self):
        game_program = start_wrapped_game(self.rig, self.game_options(), INPUTS)
        game = self.game_window()
        wait_until(self.events.activated, WM_WITHIN, 0.1, "the game told it is active")
        hud = self.hud_window()
        hud_pid = window_pid(self.display, hud)
        self.assert_hud_stays_out_of_the_way(game, hud,
                                             lambda: ended(hud_pid))
        self.assertTrue(game_program.running())


if __name__ == "__main__":
    cases.main()
