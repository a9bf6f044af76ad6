"""Where a player's keys go: keys pressed on an X display as a keyboard
would (XTEST, through xdotool), and the stand-in game's --events log of its
activation and of the keys it gets (testbed/game/StandinGame.cpp), read
back to say which of them did not reach the game.

    events = GameEvents(path)          # the game started with --events path
    mark = events.mark()
    press_keys(display)
    faults = key_faults(events, mark)  # [] when every key reached the game
                                       # and the game was never deactivated
"""

import os
import subprocess

from .hudrig import _tool, wait_until

# Three letters, and the virtual-key codes Windows gives them.
KEYS = ("a", "s", "d")
KEY_CODES = (0x41, 0x53, 0x44)
# Between one key and the next, as a typist's.
KEY_DELAY_MS = 60
# How long the keys have to reach the game's window, or the hook to see
# one go elsewhere.
KEYS_WITHIN = 20.0


def press_keys(display, keys=KEYS):
    """Presses and releases each key on `display`, to whichever window has
    its keyboard focus. xdotool by its full path: the commands run in a
    session of their own (gamescope's) may have another PATH."""
    subprocess.run([_tool("xdotool"), "key", "--delay", str(KEY_DELAY_MS), *keys],
                   env=dict(os.environ, DISPLAY=display), check=True)


class GameEvents:
    """The game's --events log, one event a line."""

    def __init__(self, path):
        self.path = path

    def lines(self):
        if not os.path.exists(self.path):
            return []
        with open(self.path, errors="replace") as log:
            return log.read().splitlines()

    def mark(self):
        """Where the log ends now; later reads start there."""
        return len(self.lines())

    def since(self, mark, kind):
        """The lines of one kind ("key", "key-down", "activate") from mark on."""
        return [line for line in self.lines()[mark:] if line.split(" ", 1)[0] == kind]

    def activated(self):
        """Whether the game's window has been told it is active."""
        return any(line.split() in (["activate", "1"], ["activate", "2"])
                   for line in self.lines())

    def deactivations(self):
        """The lines that took the game's activation or focus away, from
        its first activation on."""
        lines = self.lines()
        first = next((index for index, line in enumerate(lines)
                      if line.split() in (["activate", "1"], ["activate", "2"])), len(lines))
        lost = (["activate", "0"], ["activate-app", "0"], ["kill-focus"])
        return [line for line in lines[first:] if line.split() in lost]


def key_faults(events, mark, codes=KEY_CODES):
    """What went wrong with the keys pressed since mark: a key the game's
    hook saw going to a foreground window other than the game's, the keys
    the game's window did not get; and each time the game lost its
    activation or focus after it first had it. [] when all is well. The
    hook may miss a key on a busy machine (Wine calls it with a time
    limit), so the game's window is what says a key reached the game."""
    expected = [f"key-down {code}" for code in codes]

    def elsewhere():
        return [line for line in events.since(mark, "key") if line.split()[4] != "game"]

    def settled():
        return events.since(mark, "key-down") == expected or (
            elsewhere() and len(events.since(mark, "key")) >= len(codes))
    try:
        wait_until(settled, KEYS_WITHIN, 0.1, "the keys in the game")
    except TimeoutError:
        pass
    faults = [f"pressed with another foreground window: {line}" for line in elsewhere()]
    got = events.since(mark, "key-down")
    if got != expected:
        faults.append(f"the game's window got {got}, not {expected} (its hook saw "
                      f"{len(events.since(mark, 'key'))} key presses)")
    return faults + [f"the game was told: {line}" for line in events.deactivations()]
