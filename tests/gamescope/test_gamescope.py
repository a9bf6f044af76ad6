"""The HUD under the real gamescope: Debian's, in a sid chroot of the tests'
own (gamescope-root.sh), headless at 1280x720, with the stand-in game and the
HUD as the host's Wine programs. The launcher is the game's wrapper, as in a
launch option: `gamescope -- tavrel-hud-linux.sh %command%`. What gamescope
composites is read from its screenshots (GAMESCOPECTRL_REQUEST_SCREENSHOT on
the root of its first display; kind 4 is the screen as the player sees it,
kind 1 the game's plane alone), its focus from its atoms on that root.

Run one case, from the top of the tree, as root:
    PYTHONPATH=testbed/python TAVREL_BUILD_DIR=build/windows-x86 \\
        python3 tests/gamescope/test_gamescope.py Overlay
on DXVK, with TAVREL_BACKEND=dxvk as well. Under a Wine of a chroot
(TAVREL_WINE, hudsupport/wines.py) the case runs inside that chroot, and
gamescope's programs on its root rather than the host's.
"""

import fcntl
import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from hudsupport import cases, hudpicture as hp, wines
from hudsupport.gamekeys import GameEvents, key_faults, press_keys
from hudsupport.hudrig import (DXVK, GAME_TITLE, HUD_TITLE, LAUNCHER, WINED3D, Rig,
                               launcher_env, prefix_path, wait_until, window_geometry,
                               xprop_cardinals)

BUILD_DIR = os.path.abspath(os.environ.get("TAVREL_BUILD_DIR", os.getcwd()))
BACKEND = os.environ.get("TAVREL_BACKEND", WINED3D)
ROOT_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gamescope-root.sh")

OUTPUT = (1280, 720)
GAMESCOPE_OPTIONS = ("-W", "1280", "-H", "720", "-w", "1280", "-h", "720")
# The HUD's window, frame included; gamescope shows its client area alone,
# what the Wine's frame and caption leave of it (334x175 on Wine 8).
HUD_WINDOW = (340, 200)
SCREENSHOT = "/tmp/gamescope.png"
SCREENSHOT_LOCK = SCREENSHOT + ".lock"
FULL_SCREEN, BASE_PLANE = 4, 1
INPUTS = "inputs -47.5 0.82 0.5 1 0"
# The stand-in game's picture with --show: eight upright bars across its
# 1280x720, left to right (testbed/game/StandinGame.cpp).
GAME_BARS = (0xC03020, 0x20A040, 0x2040C0, 0xE0C020, 0x20C0C0, 0xC020C0, 0xF0F0F0, 0x404040)
START_WITHIN = 90.0
CHROOT_WITHIN = 1200.0
SHOTS_WITHIN = 30.0
# How long the focus is watched once the HUD is drawn.
WATCH_FOR = 3.0
# Long enough for a HUD to have started beside a game already shown.
NO_HUD_FOR = 10.0

# What runs under gamescope: writes down its displays, then runs the
# command (the game, or the launcher wrapping it), the game reading its
# commands from a fifo; the second display the game's when asked.
SESSION = """
printf '%s %s\\n' "$DISPLAY" "${{STEAM_GAME_DISPLAY_0:-}}" > {displays}
{game_display}
exec {command} < {commands} > {game_out} 2> {launcher_err}
"""


def read(path):
    with open(path, errors="replace") as text:
        return text.read()


def windows_titled(display, title):
    found = subprocess.run(["xdotool", "search", "--name", "^" + title + "$"],
                           env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
    return [int(word) for word in found.stdout.split()]


def pixels(path):
    """A picture's RGB bytes, a row after another."""
    converted = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True)
    if converted.returncode != 0:
        raise RuntimeError(f"{path}: " + converted.stderr.decode(errors="replace").strip())
    return converted.stdout


def differing(first, second, width):
    """The bounding box (left, top, right, bottom) of the pixels where two
    pictures differ; None when none does."""
    left = top = right = bottom = None
    for offset in range(0, len(first), 3):
        if first[offset:offset + 3] != second[offset:offset + 3]:
            x, y = (offset // 3) % width, (offset // 3) // width
            left = x if left is None else min(left, x)
            right = x if right is None else max(right, x)
            top = y if top is None else top
            bottom = y
    return None if left is None else (left, top, right + 1, bottom + 1)


def refresh(display, window):
    """Has gamescope take a window's picture anew. Without a GPU it makes a
    texture of each of Xwayland's buffers once, from what the buffer held
    then (black, if before the window's first paint), and reuses it; a new
    size gives the window new buffers, filled from the window as it is."""
    print("a shot without the game's picture: the game's window resized to be taken anew")
    for width in (OUTPUT[0] - 1, OUTPUT[0]):
        subprocess.run(["xdotool", "windowsize", str(window), str(width), str(OUTPUT[1])],
                       env=dict(os.environ, DISPLAY=display), check=True)
        time.sleep(0.2)


class Session:
    """gamescope with a command that writes down gamescope's displays and
    runs `command` (the game, or the launcher wrapping it) reading from a
    fifo the test writes the game's commands to. Its process turns into the
    first of the mount namespace gamescope runs in (gamescope-root.sh
    execs itself under unshare)."""

    def __init__(self, case, command, xwayland_count=1, game_on_second=False, wrapper=()):
        self.scratch = tempfile.mkdtemp(prefix="tavrel-gamescope-")
        case.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.commands, self.game_out, self.launcher_err, displays, self.log_path = (
            os.path.join(self.scratch, name)
            for name in ("commands", "game.out", "launcher.err", "displays", "gamescope.log"))
        os.mkfifo(self.commands)
        session = SESSION.format(
            displays=shlex.quote(displays),
            game_display='export DISPLAY="$STEAM_GAME_DISPLAY_0"' if game_on_second else "",
            command=" ".join(shlex.quote(word) for word in command),
            commands=shlex.quote(self.commands), game_out=shlex.quote(self.game_out),
            launcher_err=shlex.quote(self.launcher_err))
        options = [*GAMESCOPE_OPTIONS]
        if xwayland_count > 1:
            options += ["--xwayland-count", str(xwayland_count)]
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                [*wrapper, "bash", ROOT_SCRIPT, "run", *options, "--", "bash", "-c", session],
                env=case.env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)
        case.addCleanup(self.close)
        # Opening the fifo waits for the game's end of it.
        self.feed = wait_until(lambda: self._open_feed(), START_WITHIN, 0.2, "the game's command")
        names = wait_until(lambda: os.path.exists(displays) and read(displays).split(),
                           START_WITHIN, 0.1, "gamescope's displays")
        self.first = names[0]
        self.game_display = names[1] if game_on_second else names[0]

    def _open_feed(self):
        if self.process.poll() is not None:
            raise RuntimeError("gamescope ended: " + self.log())
        try:
            return os.open(self.commands, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            return None

    def log(self):
        return read(self.log_path)[-3000:]

    def send(self, line):
        os.write(self.feed, (line + "\n").encode())

    def screenshot(self, kind):
        """gamescope's screenshot of a kind, as RGB bytes. Every gamescope
        writes the same file: another session on the machine (another
        clone's tests) waits for this one's shot to be read."""
        with open(SCREENSHOT_LOCK, "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if os.path.exists(SCREENSHOT):
                os.unlink(SCREENSHOT)
            subprocess.run(["xprop", "-root", "-f", "GAMESCOPECTRL_REQUEST_SCREENSHOT", "32c",
                            "-set", "GAMESCOPECTRL_REQUEST_SCREENSHOT", str(kind)],
                           env=dict(os.environ, DISPLAY=self.first), check=True)
            # gamescope deletes the property once the file is written.
            wait_until(lambda: os.path.exists(SCREENSHOT) and not xprop_cardinals(
                self.first, "-root", "GAMESCOPECTRL_REQUEST_SCREENSHOT"), 20.0, 0.1,
                "the screenshot")
            time.sleep(0.2)
            return pixels(SCREENSHOT)

    def close(self):
        if self.process.poll() is None:
            # gamescope ends with its command: the game, and the wrapper with it.
            try:
                self.send("quit")
            except OSError:
                pass
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        os.close(self.feed)
        with open(SCREENSHOT_LOCK, "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if os.path.exists(SCREENSHOT):
                os.unlink(SCREENSHOT)
        # What the launcher and gamescope said, for the test's log.
        print("launcher:", read(self.launcher_err), "gamescope, its last lines:",
              *self.log().splitlines()[-25:], sep="\n")


class GamescopeCase(unittest.TestCase):
    backends = (WINED3D, DXVK)
    maxDiff = None

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("gamescope's chroot needs root")
        # The chroot first, made once and cached (minutes the first time).
        subprocess.run(["bash", ROOT_SCRIPT, "path"], check=True, stdout=subprocess.DEVNULL,
                       timeout=CHROOT_WITHIN)
        # Made on a display of its own, which Wine only needs for the making;
        # gamescope is the window manager of the displays the programs run on.
        rig = Rig(BUILD_DIR, prefix=prefix_path(BUILD_DIR, "gamescope", BACKEND), backend=BACKEND,
                  managed=True)
        rig.__enter__()
        rig.close()
        self.rig = rig
        self.env = {k: v for k, v in rig.env.items() if k not in ("DISPLAY", "XAUTHORITY")}
        self.env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;d3d9=" + ("n" if BACKEND == DXVK else "b")
        self.addCleanup(lambda: subprocess.run(["wineserver", "-k"], env=self.env,
                                               stderr=subprocess.DEVNULL))
        # What the game is told of its activation, and the keys it gets.
        events_folder = tempfile.mkdtemp(prefix="tavrel-gamescope-events-")
        self.addCleanup(shutil.rmtree, events_folder, ignore_errors=True)
        self.events = GameEvents(os.path.join(events_folder, "game-events"))

    def assert_overlay(self, session):
        """The HUD drawn over the game 1:1 at the top-left, the game keeping
        gamescope's focus throughout, the HUD never among the windows it
        would focus; keys pressed on the game's display reach the game,
        which the HUD's start never deactivated."""
        session.send("primary block")
        session.send(INPUTS)
        game = wait_until(lambda: windows_titled(session.game_display, GAME_TITLE), START_WITHIN,
                          0.2, "the game's window")[0]
        focused = []

        def hud_shown():
            focused.append(xprop_cardinals(session.first, "-root", "GAMESCOPE_FOCUSED_WINDOW"))
            for window in windows_titled(session.first, HUD_TITLE):
                if window_geometry(session.first, window)[1]:
                    return window
            return None
        hud = wait_until(hud_shown, START_WITHIN, 0.05, "the HUD's window, mapped")
        self.assertEqual(xprop_cardinals(session.first, "-id", str(hud),
                                         "GAMESCOPE_EXTERNAL_OVERLAY"), [1])
        # The client area it is mapped with holds the whole picture, and
        # stays: gamescope does not stretch it.
        area = window_geometry(session.first, hud)[0][2:]
        self.assertEqual(hp.fit_faults(*area), [])
        self.assertTrue(all(side <= window for side, window in zip(area, HUD_WINDOW)), area)
        deadline = time.monotonic() + WATCH_FOR
        while time.monotonic() < deadline:
            focused.append(xprop_cardinals(session.first, "-root", "GAMESCOPE_FOCUSED_WINDOW"))
            self.assertEqual(window_geometry(session.first, hud)[0][2:], area)
            time.sleep(0.05)
        # Empty before gamescope has picked a window at all.
        self.assertEqual({tuple(value) for value in focused if value}, {(game,)})
        self.assertNotIn(hud, xprop_cardinals(session.first, "-root",
                                              "GAMESCOPE_FOCUSABLE_WINDOWS"))
        self.assertTrue(self.events.activated(), "the game was never activated")
        mark = self.events.mark()
        press_keys(session.game_display)
        self.assertEqual(key_faults(self.events, mark), [])

        # The game's plane is the game's picture: each bar in the middle of
        # its place, below the HUD. A shot may be black, the first after a
        # change of focus above all, and is taken again.
        width = OUTPUT[0]
        bar_width = width // len(GAME_BARS)
        middles = [3 * (OUTPUT[1] // 2 * width + index * bar_width + bar_width // 2)
                   for index in range(len(GAME_BARS))]
        bars = [colour.to_bytes(3, "big") for colour in GAME_BARS]

        def shot(kind):
            taken = session.screenshot(kind)
            if [taken[m:m + 3] for m in middles] == bars:
                return taken
            refresh(session.game_display, game)
            return None
        full = wait_until(lambda: shot(FULL_SCREEN), SHOTS_WITHIN, 0.5, "a full screenshot")
        base = wait_until(lambda: shot(BASE_PLANE), SHOTS_WITHIN, 0.5, "a game plane's screenshot")
        # Exactly the HUD's area differs: no pixel beyond it, and its corners.
        shown = differing(full, base, width)
        self.assertIsNotNone(shown, "the two shots are the same: no HUD drawn")
        self.assertEqual(shown, (0, 0, *area))

    def game(self):
        windowed = ["--windowed"] if wines.current().gamescope_windowed else []
        return [*self.rig.wine_command(self.env), self.rig.game_exe, "--show", *windowed,
                "--events", self.events.path]

    def launcher(self):
        """The launcher's command, with no X tools on its PATH."""
        return ["env", "PATH=" + launcher_env(self.env)["PATH"], "bash", LAUNCHER]

    def wrapped_game(self):
        return [*self.launcher(), "--hud=" + self.rig.hud_exe, "--", *self.game()]


class Overlay(GamescopeCase):
    def test_the_hud_is_drawn_over_the_game_which_keeps_focus(self):
        self.assert_overlay(Session(self, self.wrapped_game()))


class TwoDisplays(GamescopeCase):
    """As on a Steam Deck: the game on gamescope's second Xwayland display
    (Steam starts games there), the HUD on the first."""

    def test_the_hud_goes_on_the_first_display_over_the_game_on_the_second(self):
        session = Session(self, self.wrapped_game(), xwayland_count=2, game_on_second=True)
        self.assertNotEqual(session.first, session.game_display)
        self.assert_overlay(session)


class ByHand(GamescopeCase):
    """The launcher started from a desktop's terminal while the game runs
    in gamescope, given gamescope's display."""

    backends = (WINED3D,)

    def test_the_launcher_given_gamescopes_display(self):
        session = Session(self, self.game())
        wait_until(lambda: windows_titled(session.game_display, GAME_TITLE), START_WITHIN, 0.2,
                   "the game's window")
        # In gamescope's mount namespace, which on a desktop is everyone's.
        with open(session.launcher_err, "ab") as errors:
            launcher = subprocess.Popen(
                ["nsenter", "--target", str(session.process.pid), "--mount", "--root",
                 *self.launcher(), self.rig.hud_exe],
                env={k: v for k, v in os.environ.items() if not k.startswith("WINE")} | {
                    "DISPLAY": session.game_display},
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
        self.addCleanup(launcher.wait)
        self.addCleanup(launcher.kill)
        self.assert_overlay(session)


class WrapperOutside(GamescopeCase):
    """`tavrel-hud-linux.sh gamescope -- %command%`: the launcher waits for
    the game's window on its own display, the desktop's, and never sees it
    on gamescope's; the game runs on without a HUD."""

    backends = (WINED3D,)

    def test_the_game_runs_without_a_hud(self):
        desktop = Rig(BUILD_DIR, prefix=self.rig.prefix).__enter__()
        self.addCleanup(desktop.close)
        self.env["DISPLAY"] = desktop.env["DISPLAY"]
        session = Session(self, self.game(), wrapper=(
            *self.launcher(), "--hud=" + self.rig.hud_exe, "--"))
        wait_until(lambda: windows_titled(session.game_display, GAME_TITLE), START_WITHIN, 0.2,
                   "the game's window")
        time.sleep(NO_HUD_FOR)
        for display in (session.first, desktop.env["DISPLAY"]):
            self.assertEqual(windows_titled(display, HUD_TITLE), [], display)
        self.assertIsNone(session.process.poll())


def chroot_folder():
    """The folder of the chroots' caches, gamescope's made first: a Wine's
    chroot runs gamescope's from there."""
    made = subprocess.run(["bash", ROOT_SCRIPT, "path"], check=True, stdout=subprocess.PIPE,
                          text=True, timeout=CHROOT_WITHIN)
    return [os.path.dirname(os.path.dirname(made.stdout.strip()))]


if __name__ == "__main__":
    cases.main(chroot_folder)
