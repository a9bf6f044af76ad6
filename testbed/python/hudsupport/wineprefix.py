"""The one maker of the Wine prefixes that tests, tools and benchmarks run
Windows programs in: 32-bit or 64-bit as the Wine of the run has them
(wines.py, TAVREL_WINE), without Mono's or Gecko's installers (nothing
here needs them, and they would prompt), with Wine's debug output off unless
the caller asks for it, and, on a display with no window manager, windows
Wine does not wait on one for.

A prefix takes Wine from several seconds to a minute to make and 0.5 to 1.4
GB on disk, nearly all of it the modules Wine installs and never writes
again. So each Wine's prefix is made once, as a template in a folder of
templates, a template for each variant (unmanaged, native d3d9) is made
from it, and a prefix is made as a copy of its variant's template:
the modules hard links to the template's, everything else (the registry,
the .ini files Wine rewrites in place) copied. A prefix named by
`throwaway()` goes when the process that named it ends.

    python3 -m hudsupport.wineprefix [--templates FOLDER] PREFIX PROGRAM.exe [ARGS...]
        runs a program in the prefix, made first if need be (tools/wine-run.sh),
        from FOLDER's templates when given
"""

import atexit
import errno
import fcntl
import os
import shutil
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

# What Wine installs into a prefix and, while the Wine that made the prefix
# runs it, never opens for writing: its modules, drivers, national language
# tables and theme. A copy links these; anything that replaces one (DXVK's
# d3d9.dll) writes a new file over the link, never into it.
SHARED_ENDINGS = (".dll", ".exe", ".sys", ".drv", ".vxd", ".ocx", ".cpl", ".acm", ".ax", ".ds",
                  ".com", ".tlb", ".nls", ".msstyles")
# Beside each template: when it was made. A linked file written since was
# written through a copy, into every prefix that links it.
MADE = ".made"
# Under a build folder: the templates, and one folder a process for the
# prefixes it throws away.
PREFIXES = "wineprefixes"
TEMPLATES = "templates"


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


def templates_folder(build_dir):
    return os.path.join(os.path.abspath(build_dir), PREFIXES, TEMPLATES)


_thrown_away = {}


def throwaway(build_dir):
    """This process's folder for prefixes that go with it: removed when it
    ends, or, had it been killed, by the next process that asks for one."""
    parent = os.path.join(os.path.abspath(build_dir), PREFIXES)
    if parent not in _thrown_away:
        if os.path.isdir(parent):
            for name in os.listdir(parent):
                if name.isdigit() and not os.path.exists(f"/proc/{name}"):
                    shutil.rmtree(os.path.join(parent, name), ignore_errors=True)
        folder = os.path.join(parent, str(os.getpid()))
        atexit.register(shutil.rmtree, folder, True)
        _thrown_away[parent] = folder
    return _thrown_away[parent]


def _wine(env, *command):
    subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _made(prefix):
    return os.path.exists(os.path.join(prefix, "system.reg"))


def _under_lock(prefix, make_it, stamp=False):
    """make_it(folder) into a new folder renamed to `prefix` once done,
    unless it is made; one maker at a time, the others wait and find it made.
    `stamp`: when it was made is kept beside it (MADE)."""
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    with open(prefix + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if _made(prefix):
            return
        new = prefix + ".new"
        shutil.rmtree(new, ignore_errors=True)
        make_it(new)
        if stamp:
            with open(prefix + MADE, "w"):
                pass
        os.rename(new, prefix)


def _settings(env, unmanaged, native_d3d9):
    """The registry settings of a variant, into env's prefix."""
    if unmanaged:
        _wine(env, "wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver",
              "/v", "Managed", "/d", "N", "/f")
    if native_d3d9:
        _wine(env, "wine", "reg", "add", r"HKCU\Software\Wine\DllOverrides",
              "/v", "d3d9", "/d", "native", "/f")
    subprocess.run(["wineserver", "--wait"], env=env)


def _init(env):
    _wine(env, "wineboot", "--init")
    subprocess.run(["wineserver", "--wait"], env=env)


def copy(template, prefix):
    """`prefix`, a copy of `template`: its shared files hard links (copies
    on another file system), the rest copied, symbolic links kept as links.
    Raises if a shared file was written since the template was made."""
    copy_tree(template, prefix, os.stat(template + MADE).st_mtime)


def copy_tree(source, target, made):
    os.makedirs(target)
    with os.scandir(source) as entries:
        for entry in entries:
            path = os.path.join(target, entry.name)
            if entry.is_symlink():
                os.symlink(os.readlink(entry.path), path)
            elif entry.is_dir():
                copy_tree(entry.path, path, made)
            else:
                copy_file(entry, path, made)
    shutil.copystat(source, target)


def copy_file(entry, target, made):
    if not entry.name.lower().endswith(SHARED_ENDINGS):
        shutil.copy2(entry.path, target)
        return
    if entry.stat().st_mtime > made:
        raise RuntimeError(f"{entry.path} was written after its template was made, through a "
                           "prefix that links it; remove the templates' folder to make them anew")
    try:
        os.link(entry.path, target)
    except OSError as error:
        if error.errno not in (errno.EXDEV, errno.EPERM, errno.EMLINK):
            raise
        shutil.copy2(entry.path, target)


def template(templates, env, unmanaged, native_d3d9):
    """The template of a variant for the Wine of the run, made if need be:
    the Wine's own first (wineboot), then the variant as a copy of it with
    its settings."""
    wine = wines.current()
    base = os.path.join(templates, wine.name)
    _under_lock(base, lambda folder: _init(dict(env, WINEPREFIX=folder)), stamp=True)
    if not (unmanaged or native_d3d9):
        return base
    variant = base + ("-unmanaged" if unmanaged else "") + ("-native-d3d9" if native_d3d9 else "")

    def make_variant(folder):
        copy(base, folder)
        _settings(dict(env, WINEPREFIX=folder), unmanaged, native_d3d9)

    _under_lock(variant, make_variant, stamp=True)
    return variant


def make(prefix, env, unmanaged=False, native_d3d9=False, templates=None):
    """Makes the prefix once, under a lock so that programs may start in
    parallel; later calls find it made. `unmanaged`: Xvfb has no window
    manager, and without this Wine waits two seconds for one each time a
    window goes away. `native_d3d9`: d3d9.dll is taken from the prefix's
    system32 before Wine's own, as in a Proton prefix with DXVK.
    `templates`: the folder of templates it is copied from; without it,
    Wine makes it in place."""
    if templates is None:
        def make_it(folder):
            folder_env = dict(env, WINEPREFIX=folder)
            _init(folder_env)
            _settings(folder_env, unmanaged, native_d3d9)
    else:
        def make_it(folder):
            copy(template(templates, env, unmanaged, native_d3d9), folder)
    _under_lock(prefix, make_it)


def replace_file(source, target):
    """target, a copy of source, written as a new file: never into a file
    that target links to."""
    new = target + ".new"
    shutil.copyfile(source, new)
    os.replace(new, target)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    templates = None
    if arguments[:1] == ["--templates"] and len(arguments) > 1:
        templates, arguments = arguments[1], arguments[2:]
    if len(arguments) < 2:
        sys.exit("usage: python3 -m hudsupport.wineprefix [--templates FOLDER] "
                 "PREFIX PROGRAM.exe [ARGS...]")
    prefix, program = arguments[0], arguments[1]
    env = wine_environment(prefix)
    make(prefix, env, templates=templates)
    os.execvpe("wine", ["wine", program, *arguments[2:]], env)
