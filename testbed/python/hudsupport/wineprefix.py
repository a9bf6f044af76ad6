"""The one maker of the Wine prefixes that tests, tools and benchmarks run
Windows programs in: 32-bit or 64-bit as the Wine of the run has them
(wines.py, TAVREL_WINE), without Mono's or Gecko's installers (nothing
here needs them, and they would prompt), with Wine's debug output off unless
the caller asks for it, and, on a display with no window manager, windows
Wine does not wait on one for.

    python3 -m hudsupport.wineprefix PREFIX PROGRAM.exe [ARGS...]
        runs a program in the prefix, made first if need be (tools/wine-run.sh)
"""

import fcntl
import os
import subprocess
import sys

from . import wines

# What every Windows program of the tests runs with; the caller's own
# WINEDEBUG and WINEDLLOVERRIDES win where it sets them.
WINE_ENVIRONMENT = {"WINEARCH": wines.current().arch, "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "mscoree,mshtml="}
# Where a 32-bit program finds the prefix's own system DLLs: a 64-bit
# prefix keeps the 32-bit ones apart.
SYSTEM_FOLDER = {"win32": "system32", "win64": "syswow64"}


def system_folder(prefix):
    """The folder of the prefix's DLLs that the HUD, a 32-bit program, loads."""
    return os.path.join(prefix, "drive_c", "windows", SYSTEM_FOLDER[WINE_ENVIRONMENT["WINEARCH"]])


def wine_environment(prefix, base=None):
    """`base` (the process's own by default) with the prefix and the settings
    above, keeping a WINEDEBUG or WINEDLLOVERRIDES that `base` sets."""
    env = dict(os.environ if base is None else base)
    for name, value in WINE_ENVIRONMENT.items():
        env.setdefault(name, value)
    env["WINEARCH"] = WINE_ENVIRONMENT["WINEARCH"]
    env["WINEPREFIX"] = prefix
    return env


def _wine(env, *command):
    subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make(prefix, env, unmanaged=False, native_d3d9=False):
    """Makes the prefix once, under a lock so that programs may start in
    parallel; later calls find it made. `unmanaged`: Xvfb has no window
    manager, and without this Wine waits two seconds for one each time a
    window goes away. `native_d3d9`: d3d9.dll is taken from the prefix's
    system32 before Wine's own, as in a Proton prefix with DXVK."""
    os.makedirs(prefix, exist_ok=True)
    with open(prefix + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(prefix, "system.reg")):
            return
        _wine(env, "wineboot", "--init")
        if unmanaged:
            _wine(env, "wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver",
                  "/v", "Managed", "/d", "N", "/f")
        if native_d3d9:
            _wine(env, "wine", "reg", "add", r"HKCU\Software\Wine\DllOverrides",
                  "/v", "d3d9", "/d", "native", "/f")
        subprocess.run(["wineserver", "--wait"], env=env)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: python3 -m hudsupport.wineprefix PREFIX PROGRAM.exe [ARGS...]")
    prefix, program = sys.argv[1], sys.argv[2]
    env = wine_environment(prefix)
    make(prefix, env)
    os.execvpe("wine", ["wine", program, *sys.argv[3:]], env)
