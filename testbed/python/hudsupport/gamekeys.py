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
import shutil
import subprocess

from .hudrig import wait_until

# Three letters, and the virtual-key codes Windows gives them.
KEYS = ("a", "s", "d")
KEY_CODES = (0x41, 0x53, 0x44)
# Between one key and the next, as a typist's.
KEY_DELAY_MS = 60
# Every key press of the session reaches the game's hook whichever window
# it goes to; those that go to the game reach its window soon after.
HOOK_WITHIN = 20.0
WINDOW_WITHIN = 5.0


def press_keys(display, keys=KEYS):
    """Presses and releases each key on `display`, to whichever window has
    its keyboard focus. xdotool by its full path: the commands run in a
    session of their own (gamescope's) may have another PATH."""
    xdotool = shutil.which("xdotool")
    if xdotool is None:
        raise RuntimeError("xdotool is not installed (run tools/setup.sh)")
    subprocess.run([xdotool, "key", "--delay", str(KEY_DELAY_MS), *keys],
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
    """What went wrong with the keys pressed since mark: a key the session
    saw going to a foreground window other than the game's, one the game's
    window never got, one never seen at all; and each time the game lost
    its activation or focus after it first had it. [] when all is well."""
    lost = [f"the game was told: {line}" for line in events.deactivations()]

    def all_seen():
        seen = events.since(mark, "key")
        return len(seen) >= len(codes) and seen
    try:
        seen = wait_until(all_seen, HOOK_WITHIN, 0.1, "the keys in the game's hook")
    except TimeoutError:
        return [f"the game's session saw {len(events.since(mark, 'key'))} of {len(codes)} keys",
                *lost]
    faults = [f"pressed with another foreground window: {line}" for line in seen
              if line.split()[4] != "game"]
    expected = [f"key-down {code}" for code in codes]
    try:
        wait_until(lambda: events.since(mark, "key-down") == expected, WINDOW_WITHIN, 0.1)
    except TimeoutError:
        faults.append(f"the game's window got {events.since(mark, 'key-down')}, "
                      f"not {expected}")
    return faults + lost
