"""Gathering the launcher's facts: the HUD's file, the display, the game's
windows and what /proc says of their processes, the game's container and
launcher service, its Wine and prefix. Each fact read that fails (a process
that ends mid-scan, an unreadable file, an X error) becomes a plain value:
none of this raises."""

import fcntl
import os
import pwd
import re
import stat
import time

from . import decide
from .records import (Display, Game, Gamescope, HostWine, HudFile, MemoryRead, RunningHud,
                      SandboxMatch, Service, Window, WineDesktop)

WINE_PROGRAMS = ("wine", "wine64", "wine-preloader", "wine64-preloader")
LAUNCH_CLIENT = "pressure-vessel/bin/steam-runtime-launch-client"
RUNTIMES = ("SteamLinuxRuntime_sniper", "SteamLinuxRuntime_4", "SteamLinuxRuntime_soldier")
LIBRARY_LINE = re.compile(r'^\s*"path"\s*"(.*)"\s*$')
X_SOCKETS = "/tmp/.X11-unix"
REFUSED = 3
# The open, as a shell command on the game's process number $1, run where
# the HUD will run: exits with $2 if the kernel refuses it, with 0 if it
# opens or the process is not seen there.
MEMORY_OPEN = '[ -e "/proc/$1" ] || exit 0; true 2>/dev/null <"/proc/$1/mem" || exit "$2"'
CLIENT_LIST_SECONDS = 10
# The wrapper this process is the HUD's side of, once it is.
wrapper_pid = None
_displays = {}
# A second launcher beside the same prefix waits this long at most for the
# first one's HUD window to show.
START_LOCK_SECONDS = 30
START_LOCK_LOOK = 0.05
_start_locks = []


def read_bytes(path):
    try:
        with open(path, "rb") as opened:
            return opened.read()
    except OSError:
        return None


def read_text(path):
    data = read_bytes(path)
    return None if data is None else os.fsdecode(data)


def link(path):
    try:
        return os.readlink(path)
    except OSError:
        return None


def user_name(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return "uid %d" % uid


def hud_file(given, entry):
    """The HUD: the one named, else the one shipped beside the entry, else
    the one the Windows build made."""
    if given is not None:
        return HudFile(os.path.abspath(given) if os.path.isfile(given) else None, given)
    here = os.path.dirname(entry)
    for candidate in (os.path.join(here, decide.HUD_NAME),
                      os.path.join(here, "..", "build", "windows-x86", decide.HUD_NAME)):
        if os.path.isfile(candidate):
            return HudFile(os.path.abspath(candidate))
    return HudFile(None)


def _x11():
    """The X11 module, loaded with the display's first use: the game's
    command runs before, also under a python3 without ctypes."""
    from . import x11
    return x11


def connection(name):
    """(display, reason): a connection kept for the launcher's life."""
    if not name:
        return None, "DISPLAY is not set: run this on the display the game is on"
    if name not in _displays:
        try:
            _displays[name] = _x11().connect(name)
        except ImportError as error:
            _displays[name] = None, (
                "this python3 cannot reach the display without its ctypes module (%s; on Debian "
                "and Ubuntu python3-minimal alone lacks it: apt install python3)" % error)
    return _displays[name]


def close_displays():
    for display, _ in _displays.values():
        if display is not None:
            _x11().close(display)
    _displays.clear()


def display_problem(env):
    """Why the display cannot be used; one whose server has gone since is
    connected to again."""
    name = env.get("DISPLAY", "")
    display, _ = _displays.get(name, (None, None))
    if display is not None and _x11().gone(display):
        _x11().close(display)
        del _displays[name]
    return connection(name)[1]


def wait_for_windows(env, timeout):
    """Until the game's display has news of its windows, or timeout."""
    display, _ = connection(env.get("DISPLAY", ""))
    if display is not None:
        _x11().wait_for_events(display, timeout)


def start_time(pid):
    """When the process started, in clock ticks since boot: field 22 of its
    stat, after the parenthesised name that may hold blanks."""
    text = read_text("/proc/%d/stat" % pid)
    try:
        return int(text.rsplit(")", 1)[1].split()[19])
    except (AttributeError, IndexError, ValueError):
        return None


def environ_entries(pid):
    """The process's environment entries, or None when unreadable."""
    data = read_bytes("/proc/%d/environ" % pid)
    if data is None:
        return None
    return [os.fsdecode(entry) for entry in data.split(b"\0") if entry]


def runs_wine(pid):
    """Wine's loader or preloader, or Wine's variables in its environment."""
    program = link("/proc/%d/exe" % pid)
    if program is not None and program.rsplit("/", 1)[-1] in WINE_PROGRAMS:
        return True
    entries = environ_entries(pid) or []
    return any(entry.startswith(("WINEPREFIX=", "WINELOADER=")) for entry in entries)


def sandbox_numbers():
    """(this system's number, the innermost namespace's) of every process
    in a PID namespace of its own, from the NSpid lines of their status."""
    found = []
    try:
        listed = os.listdir("/proc")
    except OSError:
        return found
    for name in listed:
        if not name.isdigit():
            continue
        for line in (read_text("/proc/%s/status" % name) or "").splitlines():
            if line.startswith("NSpid:"):
                ids = line.split()[1:]
                if len(ids) > 1:
                    found.append((int(ids[0]), int(ids[-1])))
                break
    return found


def titled(display, title):
    """The windows titled exactly title, with what this system shows of the
    processes their _NET_WM_PID names."""
    found = []
    numbers = None
    for window in _x11().watched_titled(display, title):
        pid = _x11().window_pid(display, window)
        if pid is None:
            found.append(Window(window, None))
            continue
        wine = runs_wine(pid)
        matches = ()
        if not wine:
            if numbers is None:
                numbers = sandbox_numbers()
            matches = tuple(SandboxMatch(outer, runs_wine(outer), start_time(outer))
                            for outer, inner in numbers if inner == pid)
        found.append(Window(window, pid, start_time(pid), wine, matches))
    return found


def windows(facts):
    """The windows titled as the game's, with their processes' facts."""
    display, _ = connection(facts.env.get("DISPLAY", ""))
    found = titled(display, decide.GAME_TITLE)
    if facts.options.for_game is not None:
        mark = "%s=%s" % (decide.GAME_MARK, facts.options.for_game)
        found = [record._replace(marked=mark in (environ_entries(decide.host_pid(record)) or []))
                 for record in found]
    return tuple(found)


def environment(entries):
    """A process's environment entries as a dictionary, odd names left out;
    None when they could not be read."""
    if entries is None:
        return None
    environ = {}
    for entry in entries:
        name, equals, value = entry.partition("=")
        if equals and decide.VARIABLE_NAME.match(name):
            environ[name] = value
    return environ


def prefix_id(pid, environ, cwd):
    """The process's Wine prefix folder as (device, inode), looked at
    through its root, so that one prefix is one prefix from inside a
    container too; None when it cannot be seen."""
    if environ is None:
        return None
    try:
        found = os.stat("/proc/%d/root%s" % (pid, decide.wine_prefix(environ, cwd, "")))
    except (OSError, ValueError):
        return None
    return found.st_dev, found.st_ino


def huds(display_name):
    """The windows titled as the HUD's, with their processes' prefixes."""
    display, _ = connection(display_name)
    found = []
    for record in titled(display, decide.HUD_TITLE):
        pid = decide.host_pid(record) if record.pid is not None else None
        prefix = None
        if pid is not None:
            prefix = prefix_id(pid, environment(environ_entries(pid)),
                               link("/proc/%d/cwd" % pid) or "/")
        found.append(RunningHud(record.id, pid, prefix))
    return tuple(found)


def desktop(facts, window):
    """The Wine desktop the window sits in: the first of its parents that is
    an explorer's desktop window, by its title or its process, with what
    that explorer was told (/desktop=NAME,WxH); and the desktop the game's
    prefix gives a program started as usual."""
    display, _ = connection(facts.env.get("DISPLAY", ""))
    usual = usual_desktop(facts.game)
    for parent in _x11().ancestors(display, window):
        pid = _x11().window_pid(display, parent)
        if pid is None:
            continue
        named = _x11().title(display, parent) or ""
        line = read_text("/proc/%d/cmdline" % pid) or ""
        argument = decide.desktop_argument(line)
        if named.lower().endswith(decide.DESKTOP_TITLE_END):
            name = named[:-len(decide.DESKTOP_TITLE_END)]
        elif named.lower() == decide.DESKTOP_TITLE or decide.is_explorer(line):
            # The default desktop's bare title, or one in other words: the
            # name explorer was told, else the default's.
            name = argument.split(",")[0] if argument else usual
        else:
            continue
        return WineDesktop(name, argument, usual)
    return WineDesktop(usual=usual)


def usual_desktop(game):
    """The desktop Wine gives a program of the game's prefix that names
    none: the Desktop value of the prefix's Software\\Wine\\Explorer key,
    else Default."""
    prefix = decide.wine_prefix(game.environ or {}, game.cwd, "")
    registry = read_text("/proc/%d/root%s/user.reg" % (game.pid, prefix)) or ""
    section = re.search(r"(?ms)^\[Software\\\\Wine\\\\Explorer\][^\n]*\n(.*?)(?=^\[|\Z)",
                        registry)
    value = section and re.search(r'(?m)^"Desktop"="([^"\\]*)"', section.group(1))
    return value.group(1) if value else "Default"


def wrapper_running():
    return wrapper_pid is None or os.getppid() == wrapper_pid


def game(facts, pid):
    """The game's process pid, as this system sees it."""
    root = "/proc/%d/root" % pid
    try:
        owner = os.stat("/proc/%d" % pid).st_uid
    except OSError:
        return Game(pid, exists=False)
    entries = environ_entries(pid)
    environ = environment(entries)
    info = read_text(root + "/.flatpak-info")
    info_app = None
    for line in (info or "").splitlines():
        if line.startswith("name="):
            info_app = line[len("name="):]
            break
    manager = (read_text(root + "/run/host/container-manager") or "").rstrip("\n")
    exe = facts.hud.path
    visible = True
    if os.path.isdir(root + "/"):
        try:
            visible = os.path.samefile(exe, root + exe)
        except OSError:
            visible = False
    bottle = None
    prefix = (environ or {}).get("WINEPREFIX", "")
    for line in (read_text(root + prefix + "/bottle.yml") or "").splitlines():
        if line.startswith("Name:"):
            bottle = line[len("Name:"):].strip(" ")
            if bottle[:1] in ("'", '"'):
                bottle = bottle[1:]
            if bottle[-1:] in ("'", '"'):
                bottle = bottle[:-1]
            break
    cwd = link("/proc/%d/cwd" % pid) or "/"
    return Game(pid, True, owner, user_name(owner), environ, len(entries or ()),
                link("/proc/%d/exe" % pid), cwd, link("/proc/%d/ns/mnt" % pid), manager,
                info is not None or os.path.lexists(root + "/.flatpak-info"), info_app,
                visible, bottle or None, prefix_id(pid, environ, cwd))


def gamescope(facts):
    """Whether the game's display is gamescope's, and the first Xwayland
    display of the gamescope it belongs to: itself, or another display of
    the same gamescope (GAMESCOPE_PID on both roots) among the X sockets."""
    name = facts.env.get("DISPLAY", "")
    display, _ = connection(name)
    server = _x11().cardinal(display, None, "GAMESCOPE_XWAYLAND_SERVER_ID")
    if server is None:
        return Gamescope(False, None)
    if server == 0:
        return Gamescope(True, name)
    owner = _x11().cardinal(display, None, "GAMESCOPE_PID")
    if owner is None:
        return Gamescope(True, None)
    try:
        sockets = os.listdir(X_SOCKETS)
    except OSError:
        sockets = []
    for number in nearest_first(sockets, name):
        other, _ = connection(":%d" % number)
        if other is None:
            continue
        if (_x11().cardinal(other, None, "GAMESCOPE_PID") == owner
                and _x11().cardinal(other, None, "GAMESCOPE_XWAYLAND_SERVER_ID") == 0):
            return Gamescope(True, ":%d" % number)
    return Gamescope(True, None)


def nearest_first(sockets, name):
    """The display numbers of the X sockets, those nearest display name's
    first: gamescope numbers its Xwayland displays one after another, so
    its first is found before the other servers on the machine are asked,
    one of which may be slow to answer or not answer at all."""
    own = re.match(r"[^:]*:([0-9]+)", name)
    own = int(own.group(1)) if own else 0
    numbers = [int(socket[1:]) for socket in sockets if re.match(r"X[0-9]+\Z", socket)]
    return sorted(numbers, key=lambda number: (abs(number - own), number))


def lineage(pid):
    """The process and each of its parents."""
    found = []
    while pid > 1 and pid not in found:
        found.append(pid)
        parent = None
        for line in (read_text("/proc/%d/status" % pid) or "").splitlines():
            if line.startswith("PPid:"):
                parent = int(line.split()[1])
                break
        if parent is None:
            break
        pid = parent
    return tuple(found)


def library_folders(steam):
    """The libraries a Steam folder's libraryfolders.vdf lists, each as
    "path"  "/the/library"."""
    text = read_text(os.path.join(steam, "steamapps", "libraryfolders.vdf")) or ""
    return [m.group(1) for m in map(LIBRARY_LINE.match, text.splitlines()) if m]


def client_places(genv, home, folders_of, ancestor_programs, on_path):
    """Where Steam's steam-runtime-launch-client may be, in order: in the
    runtimes the game's tools name, in its Steam libraries, beside the
    programs the game runs under (the runtime's own wrapper started the
    game), on PATH. folders_of(steam) lists a Steam folder's libraries."""
    places = [entry + "/" + LAUNCH_CLIENT
              for entry in genv.get("STEAM_COMPAT_TOOL_PATHS", "").split(":") if entry]
    libraries = []
    for entry in genv.get("STEAM_COMPAT_LIBRARY_PATHS", "").split(":"):
        if entry:
            libraries.append(entry if entry.rsplit("/", 1)[-1] == "steamapps"
                             else entry + "/steamapps")
    home = genv.get("HOME") or home
    for steam in (genv.get("STEAM_COMPAT_CLIENT_INSTALL_PATH", ""),
                  home + "/.local/share/Steam", home + "/.steam/steam"):
        if not steam:
            continue
        libraries.append(steam + "/steamapps")
        libraries += [library + "/steamapps" for library in folders_of(steam)]
    for library in libraries:
        places += ["%s/common/%s/%s" % (library, runtime, LAUNCH_CLIENT) for runtime in RUNTIMES]
    places += [program.rsplit("/", 1)[0] + "/steam-runtime-launch-client"
               for program in ancestor_programs]
    if on_path:
        places.append(on_path)
    return places


def executable(path):
    """Whether path is a file this user may run."""
    return os.path.isfile(path) and os.access(path, os.X_OK)


def which(name, path):
    for folder in path.split(":"):
        candidate = os.path.join(folder or ".", name)
        if executable(candidate):
            return candidate
    return None


def service(facts, appid):
    """The launch client, the session bus, and the launcher services on it."""
    genv = facts.game.environ
    chain = lineage(facts.game.pid)
    programs = [p for p in (link("/proc/%d/exe" % pid) for pid in chain) if p]
    places = client_places(genv, facts.env.get("HOME", ""), library_folders, programs,
                           which("steam-runtime-launch-client", facts.env.get("PATH", "")))
    client = next((place for place in places if executable(place)), None)
    if client is None:
        return Service(lineage=chain)
    env = dict(facts.env)
    address = socket = None
    if not env.get("DBUS_SESSION_BUS_ADDRESS"):
        socket = (env.get("XDG_RUNTIME_DIR") or "/run/user/%d" % facts.uid) + "/bus"
        try:
            found = stat.S_ISSOCK(os.stat(socket).st_mode)
        except OSError:
            found = False
        if not found:
            return Service(client, bus_socket=socket, bus_found=False, lineage=chain)
        address = env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket
    import subprocess  # here alone: most starts never need it
    try:
        listed = subprocess.run([client, "--list"], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                timeout=CLIENT_LIST_SECONDS).stdout
    except (OSError, subprocess.SubprocessError):
        listed = b""
    return Service(client, address, socket or "", True,
                   tuple(os.fsdecode(listed).splitlines()), chain)


def host_wine(wine, prefix, hud_folder):
    """Whether the game's Wine runs here, and what says the HUD will load
    DXVK's d3d9.dll: the prefix's registry override, and DXVK's build of
    it beside the HUD or in the prefix's system folders."""
    runs = executable(wine)
    registry = read_bytes(os.path.join(prefix, "user.reg")) or b""
    native = re.search(rb'(?mi)^"d3d9"="native', registry) is not None
    dxvk = None
    for dll in (os.path.join(hud_folder, "d3d9.dll"),
                os.path.join(prefix, "drive_c/windows/syswow64/d3d9.dll"),
                os.path.join(prefix, "drive_c/windows/system32/d3d9.dll")):
        if os.path.isfile(dll):
            dxvk = b"DXVK" in (read_bytes(dll) or b"")
            break
    return HostWine(runs, native, dxvk)


def memory(pid, runner):
    """Whether opening the game's memory is refused where the HUD will
    run: through runner (the container's launch client), or here, in this
    process, which becomes the HUD."""
    if runner:
        import subprocess  # here alone: most starts never need it
        try:
            done = subprocess.run([*runner, "sh", "-c", MEMORY_OPEN, "sh", str(pid), str(REFUSED)],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            refused = done.returncode == REFUSED
        except OSError:
            refused = False
    elif not os.path.exists("/proc/%d" % pid):
        refused = False
    else:
        try:
            with open("/proc/%d/mem" % pid, "rb"):
                refused = False
        except OSError:
            refused = True
    scope = None
    if refused:
        text = read_text(decide.PTRACE_SCOPE)
        scope = text.strip() if text and text.strip() else None
    return MemoryRead(refused, scope)


def ctype_utf8(env):
    """Whether the character type env gives a program (LC_ALL, else
    LC_CTYPE, else LANG) is installed here and UTF-8."""
    import locale  # here alone: only a path that is not ASCII needs it
    name = env.get("LC_ALL") or env.get("LC_CTYPE") or env.get("LANG") or "C"
    kept = locale.setlocale(locale.LC_CTYPE)
    try:
        locale.setlocale(locale.LC_CTYPE, name)
        return locale.nl_langinfo(locale.CODESET).replace("-", "").upper() == "UTF8"
    except locale.Error:
        return False
    finally:
        locale.setlocale(locale.LC_CTYPE, kept)


def hold_start_lock(uid, prefix_id, env, seconds=START_LOCK_SECONDS):
    """Holds the lock on HUD starts in the prefix, one launcher at a time,
    from its look for a HUD there until its HUD's window shows (the marker
    beside the HUD lets go of it then, or with its end): a launcher started
    at the same moment then finds that window. In the user's runtime folder
    (else /tmp), a file of this user's own, removed by the holder that lets
    go; given up after seconds, and without the file. Whether it is held."""
    if prefix_id is None or _start_locks:
        return bool(_start_locks)
    folder = env.get("XDG_RUNTIME_DIR") or ""
    try:
        found = os.stat(folder)
        if found.st_uid != uid or stat.S_IMODE(found.st_mode) & 0o077:
            folder = "/tmp"
    except OSError:
        folder = "/tmp"
    path = "%s/tavrel-hud-%d-%d-%d.lock" % ((folder, uid) + tuple(prefix_id))
    deadline = time.monotonic() + seconds
    while True:
        try:
            lock = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        except OSError:
            return False
        held = os.fstat(lock)
        if held.st_uid != uid:
            os.close(lock)
            return False
        try:
            while True:
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    break
                except OSError:
                    if time.monotonic() >= deadline:
                        os.close(lock)
                        return False
                    time.sleep(START_LOCK_LOOK)
            # The holder before may have removed the file meanwhile: then
            # this lock is on a file nobody else opens, and the path's anew.
            now = os.stat(path)
        except OSError:
            now = None
        if now is not None and (now.st_dev, now.st_ino) == (held.st_dev, held.st_ino):
            _start_locks.append((lock, path))
            return True
        os.close(lock)


def release_start_lock():
    """Lets go of the lock, its file removed first (it is this holder's)."""
    while _start_locks:
        lock, path = _start_locks.pop()
        try:
            os.unlink(path)
        except OSError:
            pass
        os.close(lock)


def gathered(facts, need):
    """facts with the one asked for gathered."""
    what = need.what
    if what == "display":
        return facts._replace(display=Display(display_problem(facts.env)))
    if what == "windows":
        return facts._replace(windows=windows(facts), wrapper_running=wrapper_running())
    if what == "game":
        return facts._replace(game=game(facts, *need.detail))
    if what == "huds":
        hold_start_lock(facts.uid, facts.game.prefix_id, facts.env)
        return facts._replace(huds=huds(facts.env.get("DISPLAY", "")))
    if what == "desktop":
        return facts._replace(desktop=desktop(facts, *need.detail))
    if what == "gamescope":
        return facts._replace(gamescope=gamescope(facts))
    if what == "service":
        return facts._replace(service=service(facts, *need.detail))
    if what == "host_wine":
        return facts._replace(host_wine=host_wine(*need.detail))
    if what == "memory":
        return facts._replace(memory=memory(*need.detail))
    if what == "ctype_utf8":
        return facts._replace(ctype_utf8=ctype_utf8(facts.env))
    raise ValueError("no way to gather " + what)
