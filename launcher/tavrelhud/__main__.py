"""Runs the launcher: python3 tavrelhud ENTRY CTYPE [WORDS...], as the entry
tavrel-hud-linux.sh does (CTYPE: "=" and the caller's LC_CTYPE, or "" where
it has none). Kept to syntax an older python3 reads, so that one too old
hands back to the entry, which then does without it; so does a launcher
that cannot be loaded (a file of its own missing or unreadable)."""

import os
import sys

MINIMUM = (3, 9)


def hand_back(option):
    """The entry again, without Python: a game's command runs as given."""
    os.execv("/bin/sh", ["sh", sys.argv[1], option] + sys.argv[3:])


# The caller's LC_CTYPE again, where Python's start has set its own (under
# the C locale): the game and the HUD get the environment as it was.
if sys.argv[2]:
    os.environ["LC_CTYPE"] = sys.argv[2][1:]
else:
    os.environ.pop("LC_CTYPE", None)
if sys.version_info < MINIMUM:
    hand_back("--without-python")
# The package's folder is on the path as the program's; its parent holds it.
sys.path[0] = os.path.dirname(os.path.abspath(sys.path[0]))
try:
    from tavrelhud.flow import main
except Exception as error:
    hand_back("--python-failed=the launcher cannot be loaded (%s: %s)"
              % (type(error).__name__, error))
# Its lines are written as they are said; nothing is left to flush that
# could fail on a closed or full standard error and change the status.
os._exit(main(sys.argv[:2] + sys.argv[3:]))
