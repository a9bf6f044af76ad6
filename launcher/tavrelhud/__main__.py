"""Runs the launcher: python3 tavrelhud ENTRY [WORDS...], as the entry
tavrel-hud-linux.sh does. Kept to syntax an older python3 reads, so that
one too old hands back to the entry, which then does without it."""

import os
import sys

MINIMUM = (3, 9)

if sys.version_info < MINIMUM:
    os.execv("/bin/sh", ["sh", sys.argv[1], "--without-python"] + sys.argv[2:])
# The package's folder is on the path as the program's; its parent holds it.
sys.path[0] = os.path.dirname(os.path.abspath(sys.path[0]))
from tavrelhud.flow import main  # noqa: E402

sys.exit(main(sys.argv))
