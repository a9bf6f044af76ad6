"""The Wines the tests run Windows programs under, one picked by TAVREL_WINE:

    wine8        this machine's Wine 8 (Debian 12), 32-bit prefixes
    wine8-win64  Debian 12's Wine 8 with wine64 beside wine32, as
                 `apt install wine wine32 wine64` gives a player, in a chroot,
                 64-bit prefixes
    wine10       Debian 13's Wine 10, wine32 and wine64, in a chroot, 64-bit
                 prefixes

A Wine of a chroot runs the whole test script inside the chroot (enter()),
so that the game, the launcher and the HUD of a case share its mount
namespace and its programs, as they share a player's system.

    python3 -m hudsupport.wines NAME
        makes NAME's chroot (root and the network the first time) and says
        where it is
"""

import collections
import os
import subprocess
import sys

# The name TAVREL_WINE gives when it is unset: the Wine the tests ran first.
DEFAULT = "wine8"

# suite: Debian's, of the chroot; None for this machine's own Wine.
# arch: the prefixes' WINEARCH. version: what `wine --version` begins with.
# gamescope_windowed: whether the game's window in the headless gamescope
# must leave the screen uncovered. Wine 10 clips the cursor to a window that
# covers its screen, and there the thread of such a window keeps clipping
# and resetting the clip and reads no X event again: no key would reach the
# game, HUD or none (its X window has the X focus and receives them; another
# client listening on it sees each). gamescope scales the smaller window up.
Wine = collections.namedtuple("Wine", "name suite arch version gamescope_windowed")
WINES = {wine.name: wine for wine in (
    Wine("wine8", None, "win32", "wine-8.", False),
    Wine("wine8-win64", "bookworm", "win64", "wine-8.", False),
    Wine("wine10", "trixie", "win64", "wine-10.", True),
)}

# What the rig needs inside a chroot: Wine's two halves, Mesa's software
# OpenGL and Vulkan for 32-bit programs and for the 64-bit side of a 64-bit
# prefix, a virtual display and the tools that read it, the fonts the HUD's
# face comes from, Python for the tests and the launcher, openbox for the
# desktop's key tests, strace for the frame period's figure, mount for
# gamescope's chroot run from inside.
ARCHITECTURES = "amd64,i386"
PACKAGES = ",".join((
    "wine", "wine32:i386", "wine64",
    "libgl1", "libgl1:i386", "libgl1-mesa-dri", "libgl1-mesa-dri:i386",
    "mesa-vulkan-drivers", "mesa-vulkan-drivers:i386", "libvulkan1", "libvulkan1:i386",
    "xvfb", "xauth", "x11-utils", "xdotool", "openbox", "imagemagick", "fonts-liberation",
    "python3", "dbus", "procps", "util-linux", "mount", "libx11-6", "strace",
))

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
DEBIAN_ROOT = os.path.join(ROOT, "testbed", "chroot", "debian-root.sh")
CACHE = "/var/cache/tavrel-hud"
# Set inside a chroot entered for a Wine: its name.
INSIDE = "TAVREL_WINE_INSIDE"
# Minutes the first time: mmdebstrap fetches and unpacks some 2.5 GB.
MAKE_WITHIN = 1500


def current():
    """The Wine TAVREL_WINE names, the default when it is unset."""
    name = os.environ.get("TAVREL_WINE") or DEFAULT
    if name not in WINES:
        raise ValueError(f"TAVREL_WINE={name!r}: not one of {', '.join(WINES)}")
    return WINES[name]


def cache(wine):
    return os.path.join(os.environ.get("TAVREL_WINE_CACHE", CACHE), f"{wine.name}-{wine.suite}")


def make_root(wine):
    """Makes the Wine's chroot unless it is made; its folder."""
    made = subprocess.run(["bash", DEBIAN_ROOT, "path", cache(wine), wine.suite, ARCHITECTURES,
                           PACKAGES], check=True, stdout=subprocess.PIPE, text=True,
                          timeout=MAKE_WITHIN)
    return made.stdout.strip()


def enter(argv, folders=()):
    """Runs argv again inside the current Wine's chroot, unless that Wine is
    this machine's or this process is inside already; returns only then. The
    tree, the build folder and what `folders()` names, if given, are seen at
    their own paths inside."""
    wine = current()
    if wine.suite is None or os.environ.get(INSIDE) == wine.name:
        return
    make_root(wine)
    folders = {ROOT, os.path.abspath(os.environ.get("TAVREL_BUILD_DIR", os.getcwd())),
               *(folders() if folders else ())}
    binds = [word for folder in sorted(folders) for word in ("--bind", folder)]
    command = ["bash", DEBIAN_ROOT, "run", cache(wine), *binds, "--",
               "env", f"{INSIDE}={wine.name}", "python3", os.path.abspath(argv[0]), *argv[1:]]
    sys.stdout.flush()
    sys.stderr.flush()
    os.execvp(command[0], command)


def check_version(env):
    """Raises unless `wine --version` is the current Wine's."""
    wine = current()
    shown = subprocess.run(["wine", "--version"], env=env, capture_output=True,
                           text=True).stdout.strip()
    if not shown.startswith(wine.version):
        raise RuntimeError(f"TAVREL_WINE={wine.name} runs {shown or 'no wine'}, "
                           f"not {wine.version}*")
    return shown


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in WINES or WINES[sys.argv[1]].suite is None:
        sys.exit("usage: python3 -m hudsupport.wines "
                 + "|".join(name for name, wine in WINES.items() if wine.suite))
    print(make_root(WINES[sys.argv[1]]))
