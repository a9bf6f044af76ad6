"""Runs TavrelHud.exe under Wine beside the stand-in game and reads its picture.

A Rig owns a virtual X display (or the caller's, when asked), a Wine prefix
of its process's in the build folder (a cheap copy of a template, gone with
the process; prefix_path), and every Windows program started through it:

    with Rig(build_dir) as rig:
        game = rig.start_stage("inputs -47.5 0.82 0.5 1 0")
        hud = rig.start_hud()
        picture = rig.wait_picture(lambda p: live_faults(p, expected))

Pictures are the HUD window's client area, read back pixel by pixel. Only
the Python standard library, Xvfb, xdotool and ImageMagick are used.

The rig runs the programs on one of two Direct3D 9 backends, each in a prefix
of its own: Wine's own (wined3d, over OpenGL) or DXVK (over Vulkan), the one
Proton gives a game; Rig(build_dir, backend=DXVK). And under the Wine that
TAVREL_WINE names (wines.py), each Wine with prefixes of its own too.
"""

import atexit
import filecmp
import os
import random
import select
import shutil
import subprocess
import tempfile
import time

from . import wineprefix, wines
from .hudpicture import parse_ppm

HUD_TITLE = "Tavrel HUD made from D3D Tutorial 03: Matrices"
GAME_TITLE = "Pellmire Rally - DirectX9"
GAME_CLASS = "D3D Window"
SCREEN = "1024x768x24"

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))

# The Linux launcher, which ships beside the exe.
LAUNCHER = os.path.join(ROOT, "launcher", "tavrel-hud-linux.sh")

# The Direct3D 9 backends. TAVREL_BACKEND picks one for the e2e tests.
WINED3D = "wined3d"
DXVK = "dxvk"
BACKENDS = (WINED3D, DXVK)
# Put there by tools/setup.sh, from Debian's dxvk-wine32 package.
DXVK_DLL = os.path.join(ROOT, ".cache", "dxvk", "d3d9.dll")
# DXVK writes a pipeline cache named after the program into the current
# folder unless DXVK_STATE_CACHE_PATH says otherwise (or DXVK_STATE_CACHE=0),
# and a log beside it when DXVK_LOG_PATH names a folder (under Wine it logs
# to Wine's standard error otherwise); the HUD itself writes nothing.
DXVK_FILE_ENDINGS = (".dxvk-cache", "_d3d9.log", "_dxgi.log")

# The first window of a Wine session starts Wine's desktop process and waits
# for it 10 s at most; when it comes later (a busy machine), the program that
# waited can make no window for the rest of its life. The rig starts each
# session with a program of its own that holds the desktop, and starts it
# again while it meets a late desktop.
DESKTOP_TRIES = 5
DESKTOP_TIMEOUT = 60.0

# Debian's wine script sets WINEDEBUG=fixme-all when it is unset; the loader
# it ends in keeps Wine's own default, which prints fixme lines.
DEBIAN_WINE_LOADER = "/usr/lib/wine/wine"


# The X command-line tools, which a player's system may lack (Fedora
# Workstation, an Arch install, the Flatpak Steam sandbox). The launcher uses
# none; its tests run it with none of them on its PATH.
X_TOOLS = ("xprop", "xwininfo", "xdotool")
_mirrors = {}


def path_without_x_tools(path):
    """path with each folder that holds an X tool replaced by a folder of
    links to everything else in it; folders that are not here (a
    container's own) are kept as they are."""
    entries = []
    for folder in path.split(":"):
        if not os.path.isdir(folder) or not any(
                os.path.exists(os.path.join(folder, tool)) for tool in X_TOOLS):
            entries.append(folder)
            continue
        real = os.path.realpath(folder)
        if real not in _mirrors:
            mirror = tempfile.mkdtemp(prefix="tavrel-path-without-x-tools-")
            atexit.register(shutil.rmtree, mirror, True)
            for name in os.listdir(real):
                if name not in X_TOOLS:
                    os.symlink(os.path.join(real, name), os.path.join(mirror, name))
            _mirrors[real] = mirror
        entries.append(_mirrors[real])
    return ":".join(entries)


def launcher_env(env):
    """env as the launcher is given it: without the X tools on its PATH."""
    return dict(env, PATH=path_without_x_tools(env.get("PATH", os.defpath)))


def _tool(name):
    path = shutil.which(name)
    if path is None:
        raise RuntimeError(f"{name} is not installed (run tools/setup.sh)")
    return path


def wait_until(condition, timeout, interval=0.05, what="condition"):
    """Polls condition() until it returns something true; that value, or
    TimeoutError after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"{what}: not within {timeout} s")
        time.sleep(interval)


def prefix_path(build_dir, name, backend=WINED3D):
    """The Wine prefix `name` of this process in a build folder, for a
    backend and the Wine of the run: each backend has prefixes of its own,
    since DXVK's is set up to use it, and each Wine, since a Wine may not
    take another's prefix. A copy of a template (wineprefix.py), thrown
    away when the process ends, so that processes side by side each have
    their own, and their own Wine server."""
    return os.path.join(wineprefix.throwaway(build_dir),
                        name + prefix_suffix(backend) + "-wineprefix")


def prefix_suffix(backend=WINED3D):
    """What a prefix's name gains for a backend and the Wine of the run;
    nothing for Wine's own Direct3D 9 under the default Wine."""
    wine = wines.current()
    return ("" if wine.name == wines.DEFAULT else "-" + wine.name) + (
        "" if backend == WINED3D else "-" + backend)


def loaded_d3d9(pid):
    """The paths of the d3d9.dll files mapped into a process."""
    with open(f"/proc/{pid}/maps") as maps:
        # The path is the sixth field, and may hold blanks itself.
        fields = [line.split(None, 5) for line in maps]
        paths = {f[5].strip() for f in fields if len(f) == 6}
    return sorted(path for path in paths if path.lower().endswith("/d3d9.dll"))


def environ_of(pid):
    """A process's environment, from /proc/PID/environ."""
    with open(f"/proc/{pid}/environ", "rb") as environ:
        entries = environ.read().split(b"\0")
    return dict(e.decode("latin-1").split("=", 1) for e in entries if b"=" in e)


def children(pid):
    """A process's children, as the kernel lists them."""
    with open(f"/proc/{pid}/task/{pid}/children") as listed:
        return [int(child) for child in listed.read().split()]


def hud_pid(program):
    """The pid of a Program's HUD: its own, or, where the Program is the
    launcher started from a terminal, which stays as its HUD's parent, its
    one child's."""
    pid = program.process.pid
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as line:
            launcher = b"tavrelhud" in line.read()
        found = children(pid)
    except OSError:
        return pid
    return found[0] if launcher and len(found) == 1 else pid


# The rig's displays are numbered from here up. Below it, gamescope's own
# Xwayland and the Wayland compositors' find free numbers among the first
# few dozen only: with every case's Xvfb there, side by side, they found none.
FIRST_DISPLAY = 100
DISPLAYS = 900


def start_xvfb(own_session=False):
    """(an Xvfb of its own, its display), at the first free number from a
    random one of the rig's range: an Xvfb whose number is taken ends at
    once, and the next number is tried. own_session: for one that is to be
    stopped, which must not count as a stopped job of the process group
    every case shares, or the kernel sends that whole group SIGHUP and
    SIGCONT as soon as the group is orphaned."""
    first = random.randrange(DISPLAYS)
    for step in range(DISPLAYS):
        number = FIRST_DISPLAY + (first + step) % DISPLAYS
        xvfb = _start_xvfb_at(number, own_session)
        if xvfb:
            return xvfb, f":{number}"
    raise RuntimeError("Xvfb did not start on any display from :%d" % FIRST_DISPLAY)


def _start_xvfb_at(number, own_session=False):
    """An Xvfb on display `number` once it answers, or None where it ended
    (the number taken). Xvfb writes the number to the pipe when ready."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        # -noreset: as a desktop's display, which its window manager and
        # panels never leave, it does not reset when its last client goes; a
        # reset refuses the connection a launcher makes at that moment.
        [_tool("Xvfb"), f":{number}", "-displayfd", str(write_end), "-screen", "0", SCREEN,
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        start_new_session=own_session,
    )
    os.close(write_end)
    written = b""
    deadline = time.monotonic() + 15
    try:
        while not written.endswith(b"\n"):
            if xvfb.poll() is not None:
                return None
            if time.monotonic() > deadline:
                xvfb.kill()
                xvfb.wait()
                raise RuntimeError("Xvfb did not start")
            ready, _, _ = select.select([read_end], [], [], 1.0)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    xvfb.wait()
                    return None
                written += chunk
    finally:
        os.close(read_end)
    return xvfb


def dxvk_files(*folders):
    """DXVK's cache and log files in these folders."""
    found = []
    for folder in sorted({os.path.realpath(folder) for folder in folders}):
        if os.path.isdir(folder):
            found += [os.path.join(folder, name) for name in os.listdir(folder)
                      if name.endswith(DXVK_FILE_ENDINGS)]
    return found


def client_window(window, env):
    """The X window that shows a Wine window's client area: its largest
    child, where Wine draws the frame itself; else the window itself."""
    tree = subprocess.run([_tool("xwininfo"), "-children", "-id", window], env=env,
                          capture_output=True, text=True).stdout
    best, best_area = window, 0
    for line in tree.splitlines():
        fields = line.split()
        if not fields or not fields[0].startswith("0x"):
            continue
        size = next((f for f in fields if "x" in f and "+" in f and f[0].isdigit()), None)
        if size is None:
            continue
        width, height = map(int, size.split("+")[0].split("x"))
        if width * height > best_area:
            best, best_area = fields[0], width * height
    return best


def xprop_cardinals(display, *arguments):
    """The numbers of a CARDINAL property as xprop prints it (`-root NAME`,
    `-id WINDOW NAME`), [] when there is none."""
    shown = subprocess.run([_tool("xprop"), *arguments], env=dict(os.environ, DISPLAY=display),
                           capture_output=True, text=True).stdout
    if "=" not in shown:
        return []
    return [int(word) for word in shown.split("=", 1)[1].replace(",", " ").split()]


def window_pid(display, window):
    """The process an X window says it belongs to (its _NET_WM_PID)."""
    return xprop_cardinals(display, "-id", str(window), "_NET_WM_PID")[0]


def window_geometry(display, window):
    """(x, y, width, height) of an X window on the screen, and whether it is
    mapped and viewable."""
    shown = subprocess.run([_tool("xwininfo"), "-id", str(window)],
                           env=dict(os.environ, DISPLAY=display), capture_output=True,
                           text=True).stdout
    fields = {}
    for line in shown.splitlines():
        name, _, value = line.strip().partition(":")
        fields[name] = value.strip()
    return ((int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
             int(fields["Width"]), int(fields["Height"])), fields["Map State"] == "IsViewable")


class Program:
    """A Windows program under Wine, talked to through its standard streams."""

    def __init__(self, process, name):
        self.process = process
        self.name = name
        self._pending = b""

    def read_line(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while b"\n" not in self._pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"{self.name}: no answer within {timeout} s")
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 4096)
                if not chunk:
                    raise EOFError(f"{self.name} ended (exit {self.process.poll()})")
                self._pending += chunk
        line, self._pending = self._pending.split(b"\n", 1)
        return line.decode().rstrip("\r")

    def write(self, command):
        """Sends one command without waiting for its answer."""
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()

    def send(self, command, timeout=10.0):
        """Sends one command and returns its answer; raises on an error answer."""
        self.write(command)
        answer = self.read_line(timeout)
        if not answer.startswith("ok"):
            raise RuntimeError(f"{self.name}: {command!r} answered {answer!r}")
        return answer

    def wait_exit(self, timeout):
        return self.process.wait(timeout)

    def running(self):
        return self.process.poll() is None


class Rig:
    """A display, a Wine prefix and the programs started on them."""

    def __init__(self, build_dir, live=False, prefix=None, backend=WINED3D, managed=False):
        if backend not in BACKENDS:
            raise ValueError(f"backend {backend!r}: not one of {', '.join(BACKENDS)}")
        self.build_dir = os.path.abspath(build_dir)
        self.hud_exe = os.path.join(self.build_dir, "TavrelHud.exe")
        self.game_exe = os.path.join(self.build_dir, "testbed", "game", "standin-game.exe")
        self.probe_exe = os.path.join(self.build_dir, "testbed", "probe", "hud-probe.exe")
        self.backend = backend
        # A display with a window manager gets a prefix of its own.
        self.prefix = prefix or prefix_path(self.build_dir, "live" if live else "e2e", backend)
        self.live = live
        # The prefix's windows are left to a window manager: the caller's
        # display, or another the programs will run on (gamescope's).
        self.managed = live or managed
        self.xvfb = None
        # What the screen shows in an area, (x, y, width, height) -> a binary
        # PPM, where the root window's picture is not the screen's (under a
        # Wayland compositor); the root's otherwise.
        self.screen_area = None
        self.desktop = None
        self.desktop_tries = 0
        self.programs = []
        self.scratch = tempfile.mkdtemp(prefix="tavrel-e2e-")
        # Wine's settings for the rig's programs whatever the caller's shell
        # says; a case that reads Wine's output asks for it.
        self.env = dict(os.environ, **wineprefix.WINE_ENVIRONMENT, WINEPREFIX=self.prefix)
        if backend == DXVK:
            # Out of the tree: the README promises that running the HUD
            # leaves no files, and close() fails if one appears.
            self.env.update(DXVK_STATE_CACHE_PATH=self.scratch, DXVK_LOG_PATH=self.scratch)

    # Display and prefix.

    def __enter__(self):
        try:
            self.wine_version = wines.check_version(self.env)
            if not self.live:
                self._start_xvfb()
            self._make_prefix()
            self._hold_desktop()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *_):
        self.close()

    def _start_xvfb(self):
        self.xvfb, self.env["DISPLAY"] = start_xvfb()

    def _make_prefix(self):
        wineprefix.make(self.prefix, self.env, unmanaged=not self.managed,
                        native_d3d9=self.backend == DXVK,
                        templates=wineprefix.templates_folder(self.build_dir))
        if self.backend == DXVK:
            self._install_dxvk()

    def _install_dxvk(self):
        if not os.path.isfile(DXVK_DLL):
            raise RuntimeError(f"{DXVK_DLL} is missing (run tools/setup.sh)")
        installed = os.path.join(wineprefix.system_folder(self.prefix), "d3d9.dll")
        # Again each time: a new setup may have brought another version.
        if not (os.path.exists(installed) and filecmp.cmp(DXVK_DLL, installed, shallow=False)):
            wineprefix.replace_file(DXVK_DLL, installed)

    def _hold_desktop(self):
        """The probe, holding the session's desktop until the rig closes."""
        for self.desktop_tries in range(1, DESKTOP_TRIES + 1):
            holder = self.start(self.probe_exe, "--desktop", name="desktop",
                                stdin=subprocess.DEVNULL)
            if holder.read_line(DESKTOP_TIMEOUT) == "ok desktop":
                # Not one of the programs: it outlives end_programs().
                self.programs.remove(holder)
                self.desktop = holder
                return
            self.end_programs()
        raise RuntimeError(f"Wine's desktop did not come up in {DESKTOP_TRIES} tries")

    def end_programs(self):
        """Ends every program started through the rig; the display and the
        prefix stay."""
        for program in self.programs:
            if program.running():
                program.process.kill()
            program.process.wait()
            for stream in (program.process.stdin, program.process.stdout):
                if stream is not None:
                    stream.close()
        self.programs = []

    def end_session(self):
        """Ends the prefix's Wine session: every program, the desktop holder
        and what is left in the prefix (explorer, services, the server); the
        display and the prefix stay."""
        if self.desktop is not None:
            self.programs.append(self.desktop)
            self.desktop = None
        self.end_programs()
        if os.path.exists(os.path.join(self.prefix, "system.reg")):
            subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=self.env, stderr=subprocess.DEVNULL)

    def restart_session(self):
        """A new Wine session in the same prefix and display, with its
        desktop held: what a session reads once as it starts (the DPI)
        takes effect."""
        self.end_session()
        self._hold_desktop()

    def close(self):
        # The next rig starts on a new display with nothing of this one.
        self.end_session()
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait()
            self.xvfb = None
        shutil.rmtree(self.scratch, ignore_errors=True)
        stray = dxvk_files(os.getcwd(), self.build_dir, os.path.dirname(self.game_exe), ROOT)
        if stray:
            # Gone again, so that only the run that made them fails.
            for path in stray:
                os.unlink(path)
            raise AssertionError("DXVK wrote into the tree: " + ", ".join(stray))

    # Programs.

    def start(self, exe, *args, name=None, stdin=subprocess.PIPE, extra_env=None,
              stderr=subprocess.DEVNULL, wrapper=()):
        """A program under Wine; extra_env adds variables for it alone, and
        takes away those it gives None (WINEDEBUG=None: Wine's own default
        channels, err and fixme, as under Proton or Lutris). wrapper, a
        command that runs the next and becomes it (`unshare ...`), runs
        Wine."""
        env = dict(self.env, **(extra_env or {}))
        env = {k: v for k, v in env.items() if v is not None}
        process = subprocess.Popen(
            [*wrapper, *self.wine_command(env), exe, *args],
            env=env,
            stdin=stdin,
            stdout=subprocess.PIPE,
            stderr=stderr,
        )
        program = Program(process, name or os.path.basename(exe))
        self.programs.append(program)
        return program

    def wine_command(self, env=None):
        """The words that run a Windows program under the rig's Wine, for a
        command the rig does not start itself (a launcher's, gamescope's);
        `env`, the program's environment (the rig's by default)."""
        env = self.env if env is None else env
        if "WINEDEBUG" not in env and os.path.exists(DEBIAN_WINE_LOADER):
            return [DEBIAN_WINE_LOADER]
        return ["wine"]

    def start_game(self, *args, timeout=30.0, wrapper=()):
        """The stand-in game, once its window exists."""
        game = self.start(self.game_exe, *args, name="game", wrapper=wrapper)
        ready = game.read_line(timeout)
        if not ready.startswith("ready"):
            raise RuntimeError(f"game: {ready}")
        return game

    def start_stage(self, *commands, args=(), slot="primary"):
        """The stand-in game with a stage loaded: `slot` points at the input
        block; then each of `commands`, e.g. "inputs -47.5 0.82 0.5 1 0"."""
        game = self.start_game(*args)
        game.send(f"{slot} block")
        for command in commands:
            game.send(command)
        return game

    def ask_probe(self, *args, timeout=30.0):
        """The lines the probe answers, once it has ended: it looks at the
        HUD from the outside, as another program on the display would."""
        probe = self.start(self.probe_exe, *args, name="probe", stdin=subprocess.DEVNULL)
        out, _ = probe.process.communicate(timeout=timeout)
        return out.decode().splitlines()

    def close_hud(self, timeout=30.0):
        """Posts WM_CLOSE to the HUD from a program of its own."""
        answer = self.ask_probe("--close-hud", timeout=timeout)
        if answer != ["ok posted"]:
            raise RuntimeError(f"close-hud: {answer}")

    def hud_window_facts(self, timeout=30.0):
        """The HUD's window as another program finds it: 'ok class "C"
        title "T" size WxH client WxH topmost 0|1 noactivate 0|1 appwindow 0|1
        foreground 0|1', its outer size frame included, then its client
        area's."""
        answer = self.ask_probe("--hud-window", timeout=timeout)
        return answer[0] if answer else ""

    def start_hud(self, timeout=30.0, exe=None, extra_env=None, stderr=subprocess.DEVNULL):
        """TavrelHud.exe (the build's, or exe), once its window is on the
        display; its standard error goes to `stderr`."""
        return self.wait_hud(self.start(exe or self.hud_exe, name="hud",
                                        stdin=subprocess.DEVNULL, extra_env=extra_env,
                                        stderr=stderr),
                             timeout)

    def wait_hud(self, hud, timeout=30.0):
        """A HUD's Program, however it was started, once its window is on
        the display; later captures are of that window."""
        self.hud_window = wait_until(lambda: self._find_window(hud), timeout, 0.1,
                                     "the HUD window")
        self.check_backend(hud_pid(hud))
        return hud

    def check_backend(self, pid):
        """Raises unless the process draws with this rig's backend: DXVK's
        d3d9.dll from the prefix's system folder, or Wine's own."""
        loaded = loaded_d3d9(pid)
        native = [path for path in loaded if path.startswith(self.prefix)]
        if (self.backend == DXVK) != bool(native) or not loaded:
            raise RuntimeError(f"{self.backend}: the process has loaded "
                               f"{', '.join(loaded) or 'no d3d9.dll'}")

    def shell_env(self, **extra):
        """The environment of a user's shell on the rig's display: none of
        the Wine and DXVK variables the rig gives its own programs."""
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "DXVK_"))}
        env.update(DISPLAY=self.env["DISPLAY"], **extra)
        return env

    def windows_titled(self, title, visible_only=False):
        """The X windows on the rig's display titled exactly `title`."""
        found = subprocess.run(
            [_tool("xdotool"), "search", *(["--onlyvisible"] if visible_only else []),
             "--name", "^" + title + "$"],
            env=self.env, capture_output=True, text=True)
        return found.stdout.split()

    def _find_window(self, hud):
        if not hud.running():
            raise RuntimeError(f"the HUD ended (exit {hud.process.returncode})")
        ids = self.windows_titled(HUD_TITLE, visible_only=True)
        return client_window(ids[0], self.env) if ids else None

    # Pictures.

    def capture(self, on_screen=False):
        """The HUD's client area: its window's own contents, or (on_screen)
        what the screen shows at its place, whichever window is on top."""
        source = ["-window", self.hud_window]
        if on_screen:
            (x, y, width, height), _ = window_geometry(self.env["DISPLAY"], self.hud_window)
            if self.screen_area is not None:
                return parse_ppm(self.screen_area(x, y, width, height))
            source = ["-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage"]
        taken = subprocess.run(
            [_tool("import"), "-silent", *source, "-depth", "8", "ppm:-"],
            env=self.env, capture_output=True)
        if taken.returncode != 0:
            raise RuntimeError("capture failed: " + taken.stderr.decode().strip())
        return parse_ppm(taken.stdout)

    def wait_picture(self, faults, timeout=10.0, on_screen=False):
        """Captures until faults(picture) lists none; the matching picture,
        or AssertionError with the last capture's faults."""
        deadline = time.monotonic() + timeout
        while True:
            picture = self.capture(on_screen)
            found = faults(picture)
            if not found:
                return picture
            if time.monotonic() >= deadline:
                path = os.path.join(self.build_dir,
                                    time.strftime("e2e-failure-%H%M%S.png"))
                picture.save(path)
                raise AssertionError(
                    f"picture still wrong after {timeout} s (saved {path}):\n  "
                    + "\n  ".join(found))
