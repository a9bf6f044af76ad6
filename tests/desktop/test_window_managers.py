"""The HUD beside a game in borderless full screen, as most drivers run it,
under each X window manager of Debian's archive (hudsupport.desktop's
table): the stand-in game's window a WS_POPUP covering the display
(--borderless; Wine asks for _NET_WM_STATE_FULLSCREEN), the launcher
(launcher/tavrel-hud-linux.sh) starting the HUD beside it from a terminal
or as the game's wrapper. A window manager stacks a focused full-screen
window above the windows that only ask to stay on top, so the HUD shows
over the game only as a window that belongs to it.

Each row checks, from a screenshot of the whole screen, that the HUD's
picture shows at its place before and after a second click on the game;
that keys pressed on the display reach the game, which is never
deactivated and keeps the keyboard focus; that the close button of the
frame the window manager draws ends the HUD (where it draws one); and, as
the wrapper, that the HUD ends with the game. The windowed game under
openbox is test_focus.py's.

Run one window manager's cases, from the top of the tree:
    PYTHONPATH=testbed/python TAVREL_BUILD_DIR=build/windows-x86 \\
        python3 tests/desktop/test_window_managers.py FullScreenKwin
"""

import functools
import os
import shutil
import tempfile
import time
import unittest

from hudsupport import cases
from hudsupport.desktop import (WAYLAND_COMPOSITORS, WINDOW_MANAGERS, click, click_close_button,
                                ended, screen_size, stacking, start_launcher_from_terminal,
                                start_wayland_compositor, start_window_manager,
                                start_wrapped_game, window_state, xdotool)
from hudsupport.gamekeys import GameEvents, key_faults, press_keys
from hudsupport.hudpicture import picture_faults, sample_of
from hudsupport.hudrig import (GAME_TITLE, HUD_TITLE, WINED3D, Rig, client_window, prefix_path,
                               wait_until, window_geometry, window_pid)

BUILD_DIR = os.path.abspath(os.environ.get("TAVREL_BUILD_DIR", os.getcwd()))
INPUTS = "inputs -47.5 0.82 0.5 1 0"
# What a driver reads on the HUD for those inputs.
SHOWN = (-37, 82, 50, 100, 0)
SHOWS_WITHIN = 60.0
ACTIVE_WITHIN = 15.0
ENDS_WITHIN = 15.0
# From the HUD's X window's making to its mapping.
MAPPED_WITHIN = 15.0
# How long the HUD's picture may take to show at its place.
PICTURE_WITHIN = 10.0
# How long the focus is watched after the HUD shows, or after a click:
# window managers and Wine hand it on within milliseconds when they do.
WATCH_FOR = 2.0


def restore_variable(name, value):
    """Sets an environment variable back to value (None: unset)."""
    if value is None:
        os.environ.pop(name, None)
    else:
        os.environ[name] = value


class FullScreenChecks:
    """The checks of one row: a desktop (`start_desktop`) and the
    launcher's two ways beside the full-screen game."""

    backends = (WINED3D,)
    maxDiff = None
    # Whether the desktop draws a close button that a click can reach.
    close_button = False

    def setUp(self):
        self.rig = self.start_desktop()
        self.display = self.rig.env["DISPLAY"]
        self.events = GameEvents(os.path.join(self.rig.scratch, "game-events"))

    def start_desktop(self):
        """The rig, on a display that the desktop manages."""
        raise NotImplementedError

    def activate_game(self):
        """Brings the game to the front as a player would."""
        raise NotImplementedError

    def assert_over_the_game(self, game, hud, after):
        """The HUD is seen over the game."""
        raise NotImplementedError

    def assert_picture_at_its_place(self, after):
        """The screen shows the HUD's picture at its place."""
        try:
            self.rig.wait_picture(picture_faults(self.rig, sample_of(SHOWN)), PICTURE_WITHIN,
                                  on_screen=True)
        except AssertionError as fault:
            self.fail(f"{self.name}, {after}: the HUD is not seen at its place: {fault}")

    def game_options(self):
        return ["--borderless", "--events", self.events.path]

    def full_screen_game(self):
        """The game's X window, once it shows full screen."""
        game = int(wait_until(lambda: self.rig.windows_titled(GAME_TITLE, visible_only=True),
                              SHOWS_WITHIN, 0.1, "the game's window")[0])
        wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in window_state(self.display, game),
                   ACTIVE_WITHIN, 0.1, "the game's window full screen")
        self.assertEqual(window_geometry(self.display, game)[0],
                         (0, 0, *screen_size(self.display)), "the game covers the screen")
        return game

    def hud_window(self):
        """The HUD's X window, once it is mapped; the rig's captures are of
        its client area."""
        hud = int(wait_until(lambda: self.rig.windows_titled(HUD_TITLE), SHOWS_WITHIN, 0.1,
                             "the HUD's window")[0])
        try:
            wait_until(lambda: window_geometry(self.display, hud)[1], MAPPED_WITHIN, 0.1,
                       "the HUD's window mapped")
        except TimeoutError:
            self.fail(f"{self.name} left the HUD's window unmapped")
        self.rig.hud_window = client_window(str(hud), self.rig.env)
        return hud

    def focus(self):
        return int(xdotool(self.display, "getwindowfocus").strip() or 0)

    def assert_game_keeps_keys(self, game, after):
        """For a while the keyboard focus stays the game's; then keys
        pressed on the display all reach it, and it has never been
        deactivated."""
        focused = set()
        deadline = time.monotonic() + WATCH_FOR
        while time.monotonic() < deadline:
            focused.add(self.focus())
            time.sleep(0.05)
        mark = self.events.mark()
        press_keys(self.display)
        faults = key_faults(self.events, mark)
        focused.add(self.focus())
        faults += [f"the keyboard focus was on 0x{window:x}, not the game's 0x{game:x}"
                   for window in sorted(focused - {game})]
        self.assertEqual(faults, [], f"{self.name}, {after}")

    def assert_hud_over_the_game(self, game, hud):
        """The HUD is seen and the game keeps its keys, before and after the
        game is brought to the front again."""
        self.assert_over_the_game(game, hud, "the HUD started")
        self.assert_game_keeps_keys(game, "the HUD started")
        self.activate_game()
        self.assert_game_keeps_keys(game, "the game brought to the front again")
        self.assert_over_the_game(game, hud, "the game brought to the front again")

    def test_from_terminal(self):
        """The game brought to the front, then the launcher run from a
        terminal; the close button ends the HUD."""
        game_program = self.rig.start_stage(INPUTS, args=self.game_options())
        game = self.full_screen_game()
        self.activate_game()
        wait_until(self.events.activated, ACTIVE_WITHIN, 0.1, "the game told it is active")
        # Before the HUD: the game has its keys, or the rig is at fault.
        mark = self.events.mark()
        press_keys(self.display)
        self.assertEqual(key_faults(self.events, mark), [], "no HUD yet")

        launcher = start_launcher_from_terminal(self.rig)
        hud = self.hud_window()
        self.assert_hud_over_the_game(game, hud)
        if self.close_button:
            click_close_button(self.display, hud)
            wait_until(lambda: not launcher.running(), ENDS_WITHIN, 0.1,
                       f"{self.name}: the HUD's end after its close button")
            self.assertEqual(launcher.process.returncode, 0)
            self.assertEqual(self.rig.windows_titled(HUD_TITLE), [])
        self.assertTrue(game_program.running())

    def test_as_wrapper(self):
        """The launcher as the game's wrapper: the game's new window is
        focused by the window manager, the HUD starts beside it, and ends
        when the game does."""
        game_program = start_wrapped_game(self.rig, self.game_options(), INPUTS)
        game = self.full_screen_game()
        wait_until(self.events.activated, ACTIVE_WITHIN, 0.1, "the game told it is active")
        hud = self.hud_window()
        hud_pid = window_pid(self.display, hud)
        self.assert_hud_over_the_game(game, hud)

        game_program.send("quit")
        self.assertEqual(game_program.wait_exit(ENDS_WITHIN), 0)
        wait_until(lambda: ended(hud_pid), ENDS_WITHIN, 0.1, "the HUD's end with the game")
        self.assertEqual(self.rig.windows_titled(HUD_TITLE), [])


class WindowManagerChecks(FullScreenChecks):
    """On Xvfb under an X window manager, `manager`, one of
    hudsupport.desktop.WINDOW_MANAGERS. The game is brought to the front
    by a click on it, away from the HUD; the HUD's picture is read from the
    root window, which holds the screen's."""

    manager = None

    def start_desktop(self):
        # The windowed cases' prefix: its windows left to the window manager.
        rig = Rig(BUILD_DIR, prefix=prefix_path(BUILD_DIR, "desktop"), managed=True).__enter__()
        self.addCleanup(rig.close)
        self.addCleanup(start_window_manager(self.manager, rig.shell_env(), rig.scratch))
        return rig

    def activate_game(self):
        width, height = screen_size(self.display)
        spot = (width * 3 // 4, height * 3 // 4)
        for window in self.rig.windows_titled(HUD_TITLE, visible_only=True):
            (x, y, hud_width, hud_height), _ = window_geometry(self.display, window)
            # Its frame included, whatever the window manager draws.
            self.assertFalse(x - 50 <= spot[0] < x + hud_width + 50
                             and y - 50 <= spot[1] < y + hud_height + 50,
                             "the HUD sits where the game is clicked")
        click(self.display, *spot)

    def assert_over_the_game(self, game, hud, after):
        self.assert_picture_at_its_place(after)


class WaylandChecks(FullScreenChecks):
    """In a Wayland session, `compositor`, one of
    hudsupport.desktop.WAYLAND_COMPOSITORS, the programs on its Xwayland.
    A click made on Xwayland (XTEST) reaches X's programs but not the
    compositor, so the game is brought to the front as a taskbar does it
    (_NET_ACTIVE_WINDOW), and no close button can be clicked. The HUD must
    be above the game in the stacking order (_NET_CLIENT_LIST_STACKING),
    and its picture at its place where the compositor gives a screenshot."""

    compositor = None

    def start_desktop(self):
        scratch = tempfile.mkdtemp(prefix="tavrel-wayland-")
        self.addCleanup(shutil.rmtree, scratch, True)
        session, end = start_wayland_compositor(self.compositor, dict(os.environ), scratch)
        self.addCleanup(end)
        # The rig and the launcher take the session's display from the
        # environment, as programs started in that session would.
        for name in ("DISPLAY", "XAUTHORITY"):
            self.addCleanup(restore_variable, name, os.environ.get(name))
            if name in session:
                os.environ[name] = session[name]
            else:
                os.environ.pop(name, None)
        rig = Rig(BUILD_DIR, live=True, prefix=prefix_path(BUILD_DIR, "desktop"),
                  managed=True).__enter__()
        self.addCleanup(rig.close)
        if self.compositor.screen_area is not None:
            rig.screen_area = functools.partial(self.compositor.screen_area, session)
        return rig

    def activate_game(self):
        game = self.rig.windows_titled(GAME_TITLE, visible_only=True)[0]
        xdotool(self.display, "windowactivate", game)

    def assert_over_the_game(self, game, hud, after):
        def order():
            listed = stacking(self.display)
            return game in listed and hud in listed and listed.index(hud) > listed.index(game)
        try:
            wait_until(order, PICTURE_WITHIN, 0.1, "the HUD above the game")
        except TimeoutError:
            self.fail(f"{self.name}, {after}: the HUD is stacked under the game "
                      f"({[hex(w) for w in stacking(self.display)]})")
        if self.rig.screen_area is not None:
            self.assert_picture_at_its_place(after)


# One case class a desktop: FullScreenOpenbox, ..., WaylandKwin, WaylandMutter.
for _manager in WINDOW_MANAGERS.values():
    _name = "FullScreen" + _manager.name.capitalize()
    globals()[_name] = type(_name, (WindowManagerChecks, unittest.TestCase), {
        "manager": _manager, "name": _manager.name, "close_button": _manager.close,
        "__module__": __name__, "__doc__": f"A borderless full-screen game under {_manager.name}."})
for _compositor in WAYLAND_COMPOSITORS.values():
    _name = "Wayland" + _compositor.name.split("_")[0].capitalize()
    globals()[_name] = type(_name, (WaylandChecks, unittest.TestCase), {
        "compositor": _compositor, "name": _compositor.name, "__module__": __name__,
        "__doc__": f"A borderless full-screen game in {_compositor.name}'s Wayland session."})


if __name__ == "__main__":
    cases.main()
