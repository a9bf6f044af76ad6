"""A player's desktop on the rig's display: the X window managers of Debian's
archive, each started as Debian installs it, and what the desktop tests
ask of the display (the root's properties, a window's state, the stacking
order, clicks where a player would click).

    manager = WINDOW_MANAGERS["openbox"]
    end = start_window_manager(manager, rig)   # ready once it manages the root
    ...
    end()
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
from collections import namedtuple

from .hudrig import LAUNCHER, Program, _tool, wait_until, window_geometry, xprop_cardinals

WM_WITHIN = 30.0


def x_env(display):
    return dict(os.environ, DISPLAY=display)


def xdotool(display, *arguments):
    return subprocess.run([_tool("xdotool"), *arguments], env=x_env(display), check=True,
                          capture_output=True, text=True).stdout


def xprop_words(display, *arguments, env=None):
    """The values of a property as xprop prints them ("NAME(TYPE) = a, b",
    or "NAME(WINDOW): window id # 0x1, 0x2"), commas taken out; [] when it
    is unset. `env`: variables to add for xprop (an XAUTHORITY)."""
    shown = subprocess.run([_tool("xprop"), *arguments],
                           env=dict(x_env(display), **(env or {})),
                           capture_output=True, text=True).stdout
    found = re.match(r"[^(\s]+\(\w+\)(?:: window id #| =)(.*)", shown.strip(), re.S)
    return found.group(1).replace(",", " ").split() if found else []


def root_window_property(display, name):
    """A window-id property of the root window (0 when unset)."""
    words = xprop_words(display, "-root", name)
    return int(words[-1], 16) if words and words[-1].startswith("0x") else 0


def stacking(display):
    """The managed windows, bottom to top, as the window manager says
    (_NET_CLIENT_LIST_STACKING)."""
    return [int(word, 16) for word in xprop_words(display, "-root", "_NET_CLIENT_LIST_STACKING")
            if word.startswith("0x")]


def window_state(display, window):
    """The atoms of a window's _NET_WM_STATE."""
    return set(xprop_words(display, "-id", str(window), "_NET_WM_STATE"))


def screen_size(display):
    return tuple(map(int, xdotool(display, "getdisplaygeometry").split()))


def click(display, x, y):
    xdotool(display, "mousemove", "--sync", str(x), str(y), "click", "1")


def click_middle(display, window):
    """A click in the middle of what shows of a window on the screen."""
    (x, y, width, height), _ = window_geometry(display, window)
    screen_width, screen_height = screen_size(display)
    click(display, (max(x, 0) + min(x + width, screen_width)) // 2,
          (max(y, 0) + min(y + height, screen_height)) // 2)


def ended(pid):
    """Whether a process has ended, reaped or not."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


# A window manager: the command that starts it on the display, whether it
# needs a D-Bus session bus of its own (dbus-run-session), what it is given
# in place of a user's settings (`settings`, a function of an empty folder
# that returns the variables to set), and whether the frame it draws around
# a window such as the HUD's has a close button at the right end of its
# title bar (`close`).
WindowManager = namedtuple("WindowManager", "name command session_bus settings close")


def no_settings(folder):
    """The system's defaults alone: a configuration folder of its own, empty."""
    return {"XDG_CONFIG_HOME": folder}


def own_home(folder):
    """A home of its own (fluxbox writes its first settings there)."""
    return {"HOME": folder, "XDG_CONFIG_HOME": folder}


def i3_settings(folder):
    """Debian's /etc/i3/config without its first-start wizard, which grabs
    the keyboard until answered; i3 takes this as the user's own."""
    os.makedirs(os.path.join(folder, "i3"))
    with open("/etc/i3/config") as system, open(os.path.join(folder, "i3", "config"), "w") as own:
        own.writelines(line for line in system if "i3-config-wizard" not in line)
    return {"XDG_CONFIG_HOME": folder}


def kwin_settings(folder):
    """KWin's defaults, compositing included (on Mesa's software OpenGL
    here), as an X11 program whatever the caller's Qt platform."""
    return {"XDG_CONFIG_HOME": folder, "QT_QPA_PLATFORM": "xcb"}


WINDOW_MANAGERS = {manager.name: manager for manager in (
    WindowManager("openbox", ("openbox",), False, no_settings, True),
    # With Breeze, Plasma's own frame (kwin-style-breeze).
    WindowManager("kwin", ("kwin_x11", "--replace"), True, kwin_settings, True),
    WindowManager("mutter", ("mutter", "--x11", "--replace"), True, no_settings, True),
    WindowManager("xfwm4", ("xfwm4", "--replace"), True, no_settings, True),
    # A floating window's title bar, without buttons.
    WindowManager("i3", ("i3",), False, i3_settings, False),
    WindowManager("fluxbox", ("fluxbox",), False, own_home, True),
)}


def click_close_button(display, window):
    """A click on the close button of the frame around a window: the
    rightmost of its title bar, whose middle is half the bar's height in
    from the frame's top-right corner (_NET_FRAME_EXTENTS)."""
    (x, y, width, _), _ = window_geometry(display, window)
    extents = xprop_cardinals(display, "-id", str(window), "_NET_FRAME_EXTENTS")
    if len(extents) != 4 or extents[2] == 0:
        raise AssertionError(f"no title bar drawn around 0x{window:x} "
                             f"(_NET_FRAME_EXTENTS {extents})")
    _, right, top, _ = extents
    click(display, x + width + right - top // 2, y - top // 2)


def _ender(process, folder):
    """A function that ends a process started in a session of its own, with
    every process of that session (a bus's daemon, Xwayland, helpers), and
    removes its folder."""
    def end():
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                break
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                continue
            # The leader gone, the rest of its group next.
            time.sleep(0.1)
        shutil.rmtree(folder, ignore_errors=True)
    return end


def start_window_manager(manager, env, scratch):
    """Starts a window manager on env's display, with a settings folder
    under scratch; returns a function that ends it (and its session bus),
    once it has said it manages the display (_NET_SUPPORTING_WM_CHECK)."""
    folder = tempfile.mkdtemp(prefix=f"tavrel-{manager.name}-", dir=scratch)
    command = [_tool(manager.command[0]), *manager.command[1:]]
    if manager.session_bus:
        command = [_tool("dbus-run-session"), "--", *command]
    with open(os.path.join(scratch, manager.name + ".log"), "wb") as log:
        process = subprocess.Popen(command, env=dict(env, **manager.settings(folder)),
                                   stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True)

    end = _ender(process, folder)
    display = env["DISPLAY"]
    try:
        wait_until(lambda: process.poll() is not None
                   or root_window_property(display, "_NET_SUPPORTING_WM_CHECK"),
                   WM_WITHIN, 0.1, manager.name)
        if process.poll() is not None:
            raise RuntimeError(f"{manager.name} ended (exit {process.returncode}); "
                               f"see {manager.name}.log")
    except BaseException:
        end()
        raise
    return end


GAME_READY_WITHIN = 60.0


def start_launcher_from_terminal(rig):
    """The launcher run from a terminal, `tavrel-hud-linux.sh TavrelHud.exe`,
    in a shell's environment on the rig's display; it ends with the HUD."""
    with open(os.path.join(rig.scratch, "launcher.err"), "wb") as errors:
        process = subprocess.Popen(["bash", LAUNCHER, rig.hud_exe], env=rig.shell_env(),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=errors)
    launcher = Program(process, "launcher")
    rig.programs.append(launcher)
    return launcher


def start_wrapped_game(rig, game_options, *commands):
    """The stand-in game started by the launcher as its wrapper,
    `tavrel-hud-linux.sh --hud=... -- wine standin-game.exe OPTIONS`, once it
    is ready, its stage loaded and each of `commands` sent."""
    command = [*rig.wine_command(), rig.game_exe, *game_options]
    with open(os.path.join(rig.scratch, "wrapper.err"), "wb") as errors:
        process = subprocess.Popen(["bash", LAUNCHER, "--hud=" + rig.hud_exe, "--", *command],
                                   env=rig.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=errors)
    game = Program(process, "wrapped game")
    rig.programs.append(game)
    ready = game.read_line(GAME_READY_WITHIN)
    if not ready.startswith("ready"):
        raise RuntimeError(f"wrapped game: {ready}")
    game.send("primary block")
    for each in commands:
        game.send(each)
    return game


# Wayland sessions: a compositor of Debian's archive, headless, with
# Xwayland, which Wine's programs draw on as on any X display. `command`,
# a function of the binary and the session's command (run on Xwayland's
# display, the compositor ending with it), gives the compositor's; `copy`:
# run from a copy of the binary in the scratch folder (kwin_wayland carries
# a file capability, and a system that does not let a process gain one
# refuses to run it at all: "Operation not permitted"); `screen_area`: a
# function (session, x, y, width, height) that gives that area of the
# screen as the compositor shows it, as a binary PPM, or None where the
# compositor lends its picture to no program of the session (Xwayland's
# root window holds no picture of the screen).
WaylandCompositor = namedtuple("WaylandCompositor", "name command copy settings screen_area")
SESSION_SIZE = (1024, 768)


def kwin_screen_area(session, x, y, width, height):
    """KWin's screenshot of an area (org.kde.kwin.Screenshot), a PNG file
    it writes in its own TMPDIR, as a binary PPM."""
    called = subprocess.run(
        [_tool("gdbus"), "call", "--session", "--dest", "org.kde.KWin", "--object-path",
         "/Screenshot", "--method", "org.kde.kwin.Screenshot.screenshotArea",
         str(x), str(y), str(width), str(height)],
        env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=session["DBUS_SESSION_BUS_ADDRESS"]),
        capture_output=True, text=True)
    found = re.match(r"\('(.*)',\)", called.stdout.strip())
    if called.returncode != 0 or not found:
        raise RuntimeError(f"KWin's screenshot: {called.stderr.strip() or called.stdout}")
    try:
        return subprocess.run([_tool("convert"), found.group(1), "-depth", "8", "ppm:-"],
                              check=True, capture_output=True).stdout
    finally:
        os.unlink(found.group(1))


def kwin_wayland_command(binary, session):
    return (binary, "--virtual", "--xwayland", "--width", str(SESSION_SIZE[0]),
            "--height", str(SESSION_SIZE[1]), "--no-lockscreen", "--no-global-shortcuts",
            "--exit-with-session", shlex.join(session))


def mutter_wayland_command(binary, session):
    return (binary, "--wayland", "--headless", "--virtual-monitor",
            "%dx%d" % SESSION_SIZE, "--", *session)


def kwin_wayland_settings(folder):
    """KWin's defaults; its screenshots open to the session's programs (the
    tests'), which a desktop grants only to its own screenshot tools."""
    return {"XDG_CONFIG_HOME": folder, "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1"}


WAYLAND_COMPOSITORS = {compositor.name: compositor for compositor in (
    WaylandCompositor("kwin_wayland", kwin_wayland_command, True, kwin_wayland_settings,
                      kwin_screen_area),
    # GNOME's screenshots are its shell's, not mutter's.
    WaylandCompositor("mutter", mutter_wayland_command, False, no_settings, None),
)}


def start_wayland_compositor(compositor, env, scratch):
    """Starts a compositor with Xwayland on a session bus of its own;
    returns (the variables that put a program in the session: Xwayland's
    DISPLAY and XAUTHORITY, the bus's address; a function that ends them),
    once a window manager manages that display."""
    folder = tempfile.mkdtemp(prefix=f"tavrel-{compositor.name}-", dir=scratch)
    runtime = os.path.join(folder, "runtime")
    os.mkdir(runtime, 0o700)
    binary = _tool(compositor.name)
    if compositor.copy:
        binary = shutil.copy(binary, os.path.join(folder, compositor.name))
    told = os.path.join(folder, "session")
    # The session says where it runs, then waits to be ended.
    session = ["sh", "-c", 'printf "%s\\n" "$DISPLAY" "${XAUTHORITY:-}" '
               '"$DBUS_SESSION_BUS_ADDRESS" >"$0.new" && mv "$0.new" "$0" && '
               'exec sleep infinity', told]
    command = [_tool("dbus-run-session"), "--", *compositor.command(binary, session)]
    # Not the caller's display or compositor: only the session's own.
    own_env = {key: value for key, value in env.items()
               if key not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    own_env.update(XDG_RUNTIME_DIR=runtime, TMPDIR=folder, **compositor.settings(folder))
    with open(os.path.join(scratch, compositor.name + ".log"), "wb") as log:
        process = subprocess.Popen(command, env=own_env, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True)
    end = _ender(process, folder)
    try:
        wait_until(lambda: process.poll() is not None or os.path.exists(told), WM_WITHIN, 0.1,
                   f"{compositor.name}'s session")
        if process.poll() is not None:
            raise RuntimeError(f"{compositor.name} ended (exit {process.returncode}); "
                               f"see {compositor.name}.log")
        with open(told) as said:
            display, authority, bus = said.read().split("\n")[:3]
        session_env = {"DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": bus}
        if authority:
            session_env["XAUTHORITY"] = authority
        wait_until(lambda: xprop_words(display, "-root", "_NET_SUPPORTING_WM_CHECK",
                                       env=session_env),
                   WM_WITHIN, 0.1, f"{compositor.name} managing Xwayland")
    except BaseException:
        end()
        raise
    return session_env, end
