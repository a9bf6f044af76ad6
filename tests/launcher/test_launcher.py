"""launcher/tavrel-hud-linux.sh on a virtual display: against the stand-in game
under Wine in a prefix of its own, and against decoy processes where a
game's environment cannot be arranged for real (another user's, one that has
ended, one whose Wine is a recorder of what it was started with, one whose
memory the kernel will not let be read, imitated in a mount namespace).

Run one case, from the top of the tree:
    PYTHONPATH=testbed/python TAVREL_BUILD_DIR=build/windows-x86 \
        python3 tests/launcher/test_launcher.py Attach
on DXVK, with TAVREL_BACKEND=dxvk as well.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest


from hudsupport import cases, hudpicture as hp, wines
from hudsupport.hudrig import (DXVK, GAME_TITLE, HUD_TITLE, LAUNCHER, WINED3D, Program, Rig,
                               client_window, environ_of, hud_pid, launcher_env,
                               prefix_path, wait_until, window_pid)


BUILD_DIR = os.path.abspath(os.environ.get("TAVREL_BUILD_DIR", os.getcwd()))
BACKEND = os.environ.get("TAVREL_BACKEND", WINED3D)
# A prefix of the game's own, at a path with a space in it.
GAME_PREFIX = prefix_path(BUILD_DIR, "launcher game", BACKEND)
# What the game's Wine carries that the HUD's must match: a sync mode and a
# DLL override list, naming DXVK's d3d9.dll on DXVK.
GAME_WINE_VARIABLES = {"WINEESYNC": "1", "WINEDLLOVERRIDES": "mscoree,mshtml=;d3d9=" + (
    "n" if BACKEND == DXVK else "b")}
# What the launcher adds for the HUD alone.
HUD_SETTINGS = {"WINE_D3D_CONFIG": "csmt=0"}
if BACKEND == DXVK:
    HUD_SETTINGS.update(DXVK_CONFIG="dxvk.numCompilerThreads = 1", DXVK_STATE_CACHE="disable",
                        DXVK_LOG_LEVEL="none")
# The caller's shell holds other values; none of them may reach the HUD.
DECOYS = {"WINEPREFIX": "/nonexistent/decoy prefix", "WINEFSYNC": "1",
          "WINESERVER": "/nonexistent/wineserver"}
INPUTS = ("inputs -47.5 0.82 0.5 1 0", (-37, 82, 50, 100, 0))
PREFIX = "tavrel-hud-linux: "
SHOWS_WITHIN = 10.0
EXIT_AFTER_CLOSE = 5.0
LAUNCHER_TIMEOUT = 30.0


def caller_env(rig, **extra):
    """The environment of a user's shell on the game's display: no Wine
    variables of the game's, some of its own, and no X tools on its PATH."""
    return launcher_env(rig.shell_env(**DECOYS, **extra))


def quoted(path):
    """A path as the launcher prints it (bash's %q of a path whose only odd
    characters are blanks)."""
    return path.replace(" ", "\\ ")


def transient_for(rig, window):
    """The window an X window's WM_TRANSIENT_FOR names, as xprop shows it
    ("WM_TRANSIENT_FOR(WINDOW): window id # 0x600001"); None if unset."""
    shown = subprocess.run(["xprop", "-id", str(window), "WM_TRANSIENT_FOR"], env=rig.env,
                           capture_output=True, text=True).stdout
    return int(shown.rsplit("#", 1)[1], 16) if "window id #" in shown else None


def lines_of(path):
    with open(path) as opened:
        return opened.read().splitlines()


def command_line(pid):
    with open("/proc/%s/cmdline" % pid, "rb") as line:
        return line.read()


def without_early_end(text):
    """A launcher's standard error without the line that says its HUD ended
    at once, as a decoy's recorder, no HUD, always does."""
    return "".join(line for line in text.splitlines(keepends=True)
                   if "the HUD ended with status" not in line)


def running_on(rig):
    """Processes on the rig's display that run the launcher or the HUD."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            words = command_line(pid)
            if LAUNCHER.encode() in words or b"TavrelHud.exe" in words:
                if environ_of(pid).get("DISPLAY") == rig.env["DISPLAY"]:
                    found.append(int(pid))
        except OSError:
            pass
    return found


def beside(rig, launcher):
    """The launcher's processes beside the HUD and the launcher itself,
    which stays as the HUD's parent."""
    return [pid for pid in running_on(rig) if pid != launcher.process.pid
            and b"tavrelhud" in command_line(pid)]


def only_window(rig, title):
    found = rig.windows_titled(title)
    if len(found) != 1:
        raise AssertionError('%d windows titled "%s"' % (len(found), title))
    return int(found[0])


def assert_above_the_game(case):
    """The HUD's window, mapped, is transient for the game's window (window
    managers keep it above the game, also a full-screen one)."""
    case.assertEqual(transient_for(case.rig, only_window(case.rig, HUD_TITLE)),
                     only_window(case.rig, GAME_TITLE))


class LauncherCase(unittest.TestCase):
    # What the launcher decides is the same on either Direct3D 9; the cases
    # that start a HUD beside a real game also run on DXVK.
    backends = (WINED3D,)

    def setUp(self):
        self.rig = None
        self.addCleanup(lambda: self.rig.close())
        self.fresh_display()
        # The launcher runs from a folder of its own, which must stay empty.
        self.cwd = tempfile.mkdtemp(prefix="tavrel-launcher-cwd-")
        self.addCleanup(lambda: os.rmdir(self.cwd))

    def fresh_display(self):
        """A display with nothing of an earlier case on it; the Wine cases
        get a new one, with a new Wine session in the game's prefix."""
        if self.rig is not None:
            self.rig.close()
        self.rig = Rig(BUILD_DIR, prefix=GAME_PREFIX, backend=BACKEND).__enter__()
        self.rig.env.update(GAME_WINE_VARIABLES)

    def start_launcher(self, *arguments, namespace_of=None, **env):
        """The launcher, in process namespace_of's mount namespace if given;
        its standard error goes to launcher.err in the rig's scratch folder."""
        inside = ["nsenter", "--target", str(namespace_of), "--mount",
                  "--wdns=" + self.cwd] if namespace_of else []
        with open(os.path.join(self.rig.scratch, "launcher.err"), "wb") as errors:
            process = subprocess.Popen(
                [*inside, "bash", LAUNCHER, *arguments, self.rig.hud_exe],
                env=caller_env(self.rig, **env), cwd=self.cwd, stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=errors)
        launcher = Program(process, "launcher")
        self.rig.programs.append(launcher)
        return launcher

    def start_stage(self):
        return self.rig.start_stage(INPUTS[0])

    def assert_attached(self, launcher, game):
        """The HUD, started by the launcher in the game's prefix with the
        game's Wine variables, draws with the game's backend, shows the
        game's inputs and ends with 0 when its window is closed, leaving the
        launcher's folder empty."""
        self.rig.wait_hud(launcher)
        self.rig.wait_picture(hp.picture_faults(self.rig, hp.sample_of(INPUTS[1])),
                              SHOWS_WITHIN)
        assert_above_the_game(self)
        self.assertNotEqual(hud_pid(launcher), launcher.process.pid)
        hud_env = environ_of(hud_pid(launcher))
        game_env = environ_of(game.process.pid)
        for variable in ("WINEPREFIX", "WINELOADER", *GAME_WINE_VARIABLES):
            self.assertEqual(hud_env.get(variable), game_env[variable], variable)
        self.assertNotIn("WINEFSYNC", hud_env)
        self.assertNotIn("WINESERVER", hud_env)
        for variable, value in HUD_SETTINGS.items():
            self.assertEqual(hud_env.get(variable), value, variable)
        self.rig.close_hud()
        self.assertEqual(launcher.wait_exit(EXIT_AFTER_CLOSE), 0)
        self.assertEqual(os.listdir(self.cwd), [])


class Attach(LauncherCase):
    backends = (WINED3D, DXVK)

    def test_hud_runs_in_the_games_prefix_and_wine(self):
        game = self.start_stage()
        launcher = self.start_launcher()
        line = launcher.read_line()
        for part in ("prefix " + quoted(GAME_PREFIX), "Wine /", "esync",
                     "adding WINE_D3D_CONFIG=csmt=0", *(
                         "%s=%s" % item for item in HUD_SETTINGS.items() if " " not in item[1])):
            self.assertIn(part, line)
        self.assert_attached(launcher, game)


class Wait(LauncherCase):
    def test_waits_for_the_game_and_attaches_once_it_appears(self):
        launcher = self.start_launcher("--wait")
        self.assertIn("waiting for a window titled", launcher.read_line())
        time.sleep(1.5)
        self.assertTrue(launcher.running())
        game = self.start_stage()
        self.assertIn("starting", launcher.read_line(LAUNCHER_TIMEOUT))
        self.assert_attached(launcher, game)


class GameAgain(LauncherCase):
    def test_the_hud_stays_above_the_games_next_window(self):
        """Started from a terminal, the HUD waits for the game once it has
        ended; the game started again, the HUD shows it and stays above its
        new window. What keeps the mark is the launcher itself, the HUD's
        parent, with no other process beside them, and it ends with the HUD."""
        game = self.start_stage()
        launcher = self.start_launcher()
        self.assertIn("starting", launcher.read_line(LAUNCHER_TIMEOUT))
        self.rig.wait_hud(launcher)
        self.rig.wait_picture(hp.picture_faults(self.rig, hp.sample_of(INPUTS[1])),
                              SHOWS_WITHIN)
        assert_above_the_game(self)
        self.assertEqual(beside(self.rig, launcher), [])
        self.assertNotEqual(hud_pid(launcher), launcher.process.pid)

        # Each write of the mark, as xprop sees it: the game's next window
        # may have the number of the one before, and a window manager reads
        # the mark again only once it is written again.
        writes = os.path.join(self.rig.scratch, "mark writes")
        with open(writes, "wb") as spied:
            spy = subprocess.Popen(["stdbuf", "-oL", "xprop", "-spy", "-id",
                                    str(only_window(self.rig, HUD_TITLE)), "WM_TRANSIENT_FOR"],
                                   env=self.rig.env, stdout=spied)
        self.rig.programs.append(Program(spy, "xprop"))
        wait_until(lambda: os.path.getsize(writes), SHOWS_WITHIN, what="xprop's first line")
        game.send("quit")
        game.wait_exit(EXIT_AFTER_CLOSE)
        wait_until(lambda: not self.rig.windows_titled(GAME_TITLE), SHOWS_WITHIN,
                   what="the game's window gone")
        self.assertTrue(launcher.running())
        self.start_stage()
        self.rig.wait_picture(hp.picture_faults(self.rig, hp.sample_of(INPUTS[1])),
                              SHOWS_WITHIN)
        wait_until(lambda: transient_for(self.rig, only_window(self.rig, HUD_TITLE))
                   == only_window(self.rig, GAME_TITLE), SHOWS_WITHIN,
                   what="the mark on the game's new window")
        wait_until(lambda: len(lines_of(writes)) >= 2, SHOWS_WITHIN,
                   what="the mark written again")

        self.rig.close_hud()
        self.assertEqual(launcher.wait_exit(EXIT_AFTER_CLOSE), 0)
        self.assertEqual(running_on(self.rig), [])


def assert_one_hud_said(case, second):
    """A launcher started beside a game that has its HUD: one line that
    says so, exit 0, and still the one HUD on the display."""
    line = second.read_line(LAUNCHER_TIMEOUT)
    case.assertIn("a HUD already runs beside this game (process ", line)
    case.assertIn("in its prefix " + quoted(GAME_PREFIX) + "): starting none", line)
    case.assertEqual(second.wait_exit(LAUNCHER_TIMEOUT), 0)
    case.assertEqual(second.process.stdout.read(), b"")
    case.assertEqual(len(case.rig.windows_titled(HUD_TITLE)), 1)


class SecondStart(LauncherCase):
    def test_a_second_start_beside_the_game_starts_no_hud(self):
        game = self.start_stage()
        first = self.start_launcher()
        self.assertIn("starting", first.read_line(LAUNCHER_TIMEOUT))
        self.rig.wait_hud(first)
        second = self.start_launcher()
        assert_one_hud_said(self, second)
        # The first HUD is the one that shows, and the only one.
        self.rig.wait_picture(hp.picture_faults(self.rig, hp.sample_of(INPUTS[1])),
                              SHOWS_WITHIN)
        self.rig.close_hud()
        self.assertEqual(first.wait_exit(EXIT_AFTER_CLOSE), 0)
        game.send("quit")

    def test_two_starts_at_once_start_one_hud(self):
        # Both find the game's window at the same moment, long before a
        # HUD's window shows: one waits for the other's.
        self.fresh_display()
        game = self.start_stage()
        both = [self.start_launcher(), self.start_launcher()]
        lines = [launcher.read_line(LAUNCHER_TIMEOUT) for launcher in both]
        starting = [n for n, line in enumerate(lines) if line.startswith(PREFIX + "starting ")]
        self.assertEqual(len(starting), 1, lines)
        first, second = both[starting[0]], both[1 - starting[0]]
        self.rig.wait_hud(first)
        self.assertIn("a HUD already runs beside this game", lines[1 - starting[0]])
        self.assertEqual(second.wait_exit(LAUNCHER_TIMEOUT), 0)
        self.assertEqual(len(self.rig.windows_titled(HUD_TITLE)), 1)
        self.rig.close_hud()
        self.assertEqual(first.wait_exit(EXIT_AFTER_CLOSE), 0)
        game.send("quit")


# Wine's named virtual desktop, as Lutris' option or a player starts it.
DESKTOP = "rally,1280x720"
# Wine 10 gives a console program that explorer starts a console of its own,
# out of the test's reach: the stand-in game there is put in the desktop by
# the registry alone (the cases' rows from this one on).
CONSOLE_OF_ITS_OWN = wines.current().version == "wine-10."
APP_DEFAULTS = "HKCU\\Software\\Wine\\AppDefaults\\"


def wine_reg(rig, *words):
    done = rig.start("reg", *words, name="reg", stdin=subprocess.DEVNULL)
    done.process.communicate(timeout=LAUNCHER_TIMEOUT)


def in_desktop_by_registry(case, program):
    """program put in the desktop by the prefix's registry (its AppDefaults,
    as winecfg's per-program desktop did): Wine's explorer for it is then
    told no name."""
    wine_reg(case.rig, "add", APP_DEFAULTS + program + "\\Explorer", "/v", "Desktop", "/d",
             DESKTOP.split(",")[0], "/f")
    wine_reg(case.rig, "add", "HKCU\\Software\\Wine\\Explorer\\Desktops", "/v",
             DESKTOP.split(",")[0], "/d", DESKTOP.split(",")[1], "/f")
    case.addCleanup(wine_reg, case.rig, "delete", APP_DEFAULTS + program, "/f")


def desktop_by_registry(case):
    in_desktop_by_registry(case, "standin-game.exe")


def start_in_desktop(rig):
    """The stand-in game started by Wine's explorer in the desktop DESKTOP,
    its stage loaded."""
    game = rig.start("explorer", "/desktop=" + DESKTOP, rig.game_exe, name="game")
    ready = game.read_line(LAUNCHER_TIMEOUT)
    if not ready.startswith("ready"):
        raise RuntimeError("game: " + ready)
    game.send("primary block")
    game.send(INPUTS[0])
    return game


def parent_window(rig, window):
    tree = subprocess.run(["xwininfo", "-tree", "-id", str(window)], env=rig.env,
                          capture_output=True, text=True).stdout
    return int(tree.split("Parent window id:", 1)[1].split()[0], 16)


def hud_in_desktop(case):
    """The HUD's process, once its window shows inside the game's desktop:
    a child of the X window the game's window is a child of, that of
    Wine's explorer; later captures are of it."""
    window = wait_until(lambda: case.rig.windows_titled(HUD_TITLE, visible_only=True),
                        LAUNCHER_TIMEOUT, 0.1, "the HUD window")[0]
    desktop = parent_window(case.rig, only_window(case.rig, GAME_TITLE))
    case.assertEqual(parent_window(case.rig, window), desktop)
    case.assertIn(b"explorer.exe", command_line(window_pid(case.rig.env["DISPLAY"], desktop)))
    case.rig.hud_window = client_window(window, case.rig.env)
    pid = window_pid(case.rig.env["DISPLAY"], window)
    case.rig.check_backend(pid)
    return pid


def close_hud_in_desktop(case):
    """WM_CLOSE posted to the HUD by the probe, from inside the desktop."""
    in_desktop_by_registry(case, "hud-probe.exe")
    case.rig.close_hud()


def closed(case, launcher):
    close_hud_in_desktop(case)


def interrupted(case, launcher):
    """Ctrl-C, as it reaches the launcher alone."""
    launcher.process.send_signal(signal.SIGINT)


class NamedDesktop(LauncherCase):
    def test_the_hud_joins_the_games_desktop_and_sees_the_game(self):
        # (case, how the game gets into the desktop: None, by Wine's
        #  explorer; else by the registry; how the HUD is ended: its close
        #  button, or the launcher it is apart from interrupted)
        rows = (("Wine's explorer told the desktop", None, closed),
                ("the registry's desktop for the game", desktop_by_registry, closed),
                ("the launcher interrupted", desktop_by_registry, interrupted))
        for name, arrange, end in rows[1:] if CONSOLE_OF_ITS_OWN else rows:
            with self.subTest(case=name):
                self.fresh_display()
                if arrange:
                    arrange(self)
                    game = self.start_stage()
                else:
                    game = start_in_desktop(self.rig)
                self.check_joined(game, end)

    def check_joined(self, game, end):
        launcher = self.start_launcher()
        self.assertEqual(launcher.read_line(LAUNCHER_TIMEOUT), PREFIX + "the game runs in Wine's "
                         "virtual desktop rally: the HUD joins it, through Wine's explorer")
        self.assertIn("starting", launcher.read_line(LAUNCHER_TIMEOUT))
        hud = hud_in_desktop(self)
        self.rig.wait_picture(hp.picture_faults(self.rig, hp.sample_of(INPUTS[1])),
                              SHOWS_WITHIN)
        self.assertEqual(environ_of(hud)["WINEPREFIX"], environ_of(game.process.pid)["WINEPREFIX"])
        # The launcher stays in the HUD's place, and ends with it; ended, it
        # ends the HUD.
        self.assertTrue(launcher.running())
        end(self, launcher)
        self.assertEqual(launcher.wait_exit(EXIT_AFTER_CLOSE), 0)
        wait_until(lambda: not self.rig.windows_titled(HUD_TITLE), EXIT_AFTER_CLOSE,
                   what="the HUD's end")
        self.assertEqual(os.listdir(self.cwd), [])
        game.send("quit")


class DefaultDesktop(LauncherCase):
    def test_the_prefixs_own_virtual_desktop_takes_the_hud_as_usual(self):
        """The registry's virtual desktop for every program of the prefix
        (winecfg's, Lutris'): the HUD started as usual is in it, and there
        is no mark to make, so nothing stays beside it."""
        wine_reg(self.rig, "add", "HKCU\\Software\\Wine\\Explorer", "/v", "Desktop", "/d",
                 "Default", "/f")
        wine_reg(self.rig, "add", "HKCU\\Software\\Wine\\Explorer\\Desktops", "/v",
                 "Default", "/d", DESKTOP.split(",")[1], "/f")
        self.addCleanup(wine_reg, self.rig, "delete", "HKCU\\Software\\Wine\\Explorer", "/v",
                        "Desktop", "/f")
        self.fresh_display()
        game = self.start_stage()
        launcher = self.start_launcher()
        self.assertIn("starting", launcher.read_line(LAUNCHER_TIMEOUT))
        self.rig.wait_hud(launcher)
        self.assertEqual(parent_window(self.rig, only_window(self.rig, HUD_TITLE)),
                         parent_window(self.rig, only_window(self.rig, GAME_TITLE)))
        self.rig.wait_picture(hp.picture_faults(self.rig, hp.sample_of(INPUTS[1])),
                              SHOWS_WITHIN)
        wait_until(lambda: not beside(self.rig, launcher), EXIT_AFTER_CLOSE,
                   what="the end of the wait for the HUD's window")
        self.rig.close_hud()
        self.assertEqual(launcher.wait_exit(EXIT_AFTER_CLOSE), 0)
        with open(os.path.join(self.rig.scratch, "launcher.err")) as errors:
            self.assertEqual([line for line in errors if line.startswith(PREFIX)], [])
        game.send("quit")


class RefusedRead(LauncherCase):
    def test_warned_and_the_hud_attached_all_the_same(self):
        # The game, and then the launcher, in a mount namespace of their
        # own where opening the game's /proc/PID/mem is refused (see
        # WRITE_ONLY below): the launcher says so, and the HUD it starts all
        # the same attaches and shows the game's inputs, under Debian's
        # Wine, whose server does the reading. (The imitation closes the
        # path alone, not process_vm_readv.)
        skip_without_namespaces(self)
        game = self.rig.start_game(wrapper=PRIVATE_NAMESPACE)
        game.send("primary block")
        game.send(INPUTS[0])
        memory = "/proc/%d/mem" % game.process.pid
        bind_in_namespace_of(game.process.pid, WRITE_ONLY, memory)
        launcher = self.start_launcher(namespace_of=game.process.pid)
        self.assertIn("starting", launcher.read_line(LAUNCHER_TIMEOUT))
        self.assert_attached(launcher, game)
        # The HUD's Wine writes its own notes there too.
        with open(os.path.join(self.rig.scratch, "launcher.err")) as errors:
            said = [line for line in errors if line.startswith("tavrel-hud-linux:")]
        self.assertEqual(len(said), 1, said)
        self.assertIn("(opening %s was refused; " % memory, said[0])


# Decoys for a game's process and window, where a real game cannot be
# arranged: any process, and an X window given the game's title and that
# process's id as its _NET_WM_PID.

def fake_window(rig, pid):
    """An X window titled as the game's, owned (by its _NET_WM_PID) by pid;
    pid None leaves the property out."""
    marker = "tavrel fake window %d" % time.monotonic_ns()
    for attempt in range(3):
        window_process = subprocess.Popen(["xmessage", "-title", marker, "decoy"],
                                          env=rig.env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
        rig.programs.append(Program(window_process, "window"))
        window = wait_until(lambda: window_process.poll() is not None or rig.windows_titled(
            marker), 10, what="the decoy window")
        if window_process.poll() is None:
            break
        # On a busy machine a new display can, for a moment, be another
        # Xvfb's that is ending; a second try reaches ours.
        if attempt == 2:
            raise RuntimeError("xmessage cannot open the display")
        time.sleep(0.5)
    if pid is not None:
        subprocess.run(["xprop", "-id", window[0], "-f", "_NET_WM_PID", "32c", "-set",
                        "_NET_WM_PID", str(pid)], env=rig.env, check=True)
    subprocess.run(["xdotool", "set_window", "--name", GAME_TITLE, window[0]], env=rig.env,
                   check=True)
    return window[0]


def decoy_process(rig, env, program="sleep", cwd=None, wrapper=()):
    """A decoy game process; wrapper, a command that runs the next, such as
    PRIVATE_NAMESPACE, runs it (and becomes it, by exec)."""
    process = subprocess.Popen([*wrapper, program, "600"], env=env, cwd=cwd,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rig.programs.append(Program(process, "decoy"))
    return process


# A read of a game's memory that the kernel refuses, imitated where this
# kernel has no Yama and the tests run as root: in a private mount
# namespace, a write-only sysctl bound over /proc/PID/mem. Opening a sysctl
# for reading is checked against its mode even for root, so the open fails
# there with EACCES, as the kernel's ptrace rules make it fail.
WRITE_ONLY = next((path for path in ("/proc/sys/vm/compact_memory", "/proc/sys/vm/drop_caches")
                   if os.path.exists(path)), None)
PRIVATE_NAMESPACE = ("unshare", "--mount", "--propagation", "private")


def bind_in_namespace_of(pid, source, target):
    """Mounts source over target in process pid's mount namespace."""
    subprocess.run(["nsenter", "--target", str(pid), "--mount", "mount", "--bind", source,
                    target], check=True)


def skip_without_namespaces(case):
    if os.getuid() != 0 or WRITE_ONLY is None:
        case.skipTest("a refused read is imitated by root alone, in a mount namespace, over a "
                      "write-only sysctl")


class Errors(LauncherCase):
    def run_launcher(self, *arguments):
        return subprocess.run(["bash", LAUNCHER, *arguments, self.rig.hud_exe],
                              env=caller_env(self.rig), cwd=self.cwd, capture_output=True,
                              text=True, timeout=LAUNCHER_TIMEOUT)

    def no_window(self):
        pass

    def ended_process(self):
        ended = subprocess.Popen(["true"])
        ended.wait()
        fake_window(self.rig, ended.pid)

    def no_pid(self):
        fake_window(self.rig, None)

    def other_user(self):
        # Root can start a process as nobody; anyone else finds init is not theirs.
        if os.getuid() == 0:
            process = subprocess.Popen(["setpriv", "--reuid=65534", "--regid=65534",
                                        "--clear-groups", "sleep", "600"])
            self.rig.programs.append(Program(process, "nobody's"))
            fake_window(self.rig, process.pid)
        else:
            fake_window(self.rig, 1)

    def steam_container(self):
        # The real game under Wine, with what the Steam Linux Runtime
        # container puts in its processes' environment.
        self.rig.env.update({"container": "pressure-vessel", "STEAM_COMPAT_APP_ID": "1234560",
                             "PRESSURE_VESSEL_RUNTIME": "sniper"})
        self.rig.start_game()

    def wine_out_of_reach(self):
        decoy = decoy_process(self.rig, {
            "WINELOADER": "/run/pressure-vessel/pv-from-host/bin/wine",
            "WINEPREFIX": "/home/steamuser/compatdata/77/pfx", "SteamAppId": "77"})
        fake_window(self.rig, decoy.pid)

    def test_each_error_ends_with_1_and_says_why(self):
        protontricks = "protontricks-launch --appid %%s %s" % quoted(self.rig.hud_exe)
        cases = (
            (self.no_window, ["no window titled \"%s\"" % GAME_TITLE, "--wait"]),
            (self.ended_process, ["has ended"]),
            (self.no_pid, ["no _NET_WM_PID"]),
            (self.other_user, ["belongs to user"]),
            (self.steam_container, ["Steam Linux Runtime container", protontricks % 1234560]),
            (self.wine_out_of_reach, ["is not on this system", protontricks % 77]),
        )
        for arrange, says in cases:
            with self.subTest(case=arrange.__name__):
                self.fresh_display()
                arrange()
                done = self.run_launcher()
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(done.stdout, "")
                for part in says:
                    self.assertIn(part, done.stderr)
                self.assertEqual(os.listdir(self.cwd), [])


# What the HUD's Wine is given: a decoy game process whose WINELOADER is
# a recorder that writes down its environment and arguments and ends.

RECORDER = """#!/bin/sh
cat /proc/$$/environ > "$(dirname "$0")/hud.environ"
printf '%s\\n' "$@" > "$(dirname "$0")/hud.arguments"
"""
ODD = b"/tmp/odd $(touch evaluated) `touch evaluated` 'q' \"d\" \\ \t\x01\xff\nend"
DXVK_DLL = b"MZ decoy of DXVK's d3d9.dll: DXVK_CONFIG"


class Environment(LauncherCase):
    def setUp(self):
        super().setUp()
        self.place = tempfile.mkdtemp(prefix="tavrel wine folder ")
        self.addCleanup(shutil.rmtree, self.place)
        self.recorder = os.path.join(self.place, "wine")
        with open(self.recorder, "w") as recorder:
            recorder.write(RECORDER)
        os.chmod(self.recorder, 0o755)
        self.home = os.path.join(self.place, "home")

    def launch(self, game_env, program="sleep", arrange=None, **caller):
        """Runs the launcher beside a decoy game with this environment,
        started in the recorder's folder; the launcher's line and what the
        recorder was given. With arrange, the decoy and the launcher share
        a private mount namespace, which arrange(decoy's pid) sets up first;
        the launcher's standard error is kept in self.errors."""
        env = {"HOME": self.home, "WINELOADER": self.recorder, **game_env}
        env = {k.encode(): v if isinstance(v, bytes) else v.encode()
               for k, v in env.items() if v is not None}
        decoy = decoy_process(self.rig, env, program, self.place,
                              PRIVATE_NAMESPACE if arrange else ())
        fake_window(self.rig, decoy.pid)
        command = ["bash", LAUNCHER, self.rig.hud_exe]
        if arrange:
            arrange(decoy.pid)
            command = ["nsenter", "--target", str(decoy.pid), "--mount",
                       "--wdns=" + self.cwd] + command
        done = subprocess.run(command, env=caller_env(self.rig, **caller), cwd=self.cwd,
                              capture_output=True, timeout=LAUNCHER_TIMEOUT)
        self.errors = without_early_end(done.stderr.decode("utf-8", "replace"))
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.place, "hud.environ"), "rb") as recorded:
            entries = recorded.read().split(b"\0")
        hud = dict(e.split(b"=", 1) for e in entries if b"=" in e)
        with open(os.path.join(self.place, "hud.arguments"), "rb") as recorded:
            self.assertEqual(recorded.read(), self.rig.hud_exe.encode() + b"\n")
        return done.stdout.decode("utf-8", "replace"), hud

    def dxvk_prefix(self, name, system_folder, registry=None):
        """A prefix holding DXVK's d3d9.dll, and a registry override if given."""
        prefix = os.path.join(self.place, name)
        os.makedirs(os.path.join(prefix, "drive_c", "windows", system_folder))
        with open(os.path.join(prefix, "drive_c", "windows", system_folder, "d3d9.dll"),
                  "wb") as dll:
            dll.write(DXVK_DLL)
        if registry:
            with open(os.path.join(prefix, "user.reg"), "w") as reg:
                reg.write("[Software\\\\Wine\\\\DllOverrides]\n" + registry + "\n")
        return prefix

    def test_what_the_huds_wine_is_given(self):
        dxvk_added = {b"DXVK_CONFIG": b"dxvk.numCompilerThreads = 1",
                      b"DXVK_STATE_CACHE": b"disable", b"DXVK_LOG_LEVEL": b"none"}
        no_dxvk = dict.fromkeys(dxvk_added)
        dxvk = self.dxvk_prefix("dxvk prefix", "system32")
        dxvk_registry = self.dxvk_prefix("dxvk registry prefix", "syswow64",
                                         '"d3d9"="native,builtin"')
        # (case, game environment, caller's extra environment,
        #  expected in the HUD's (None: absent), parts of the line)
        cases = (
            ("the game's values pass byte for byte, never evaluated",
             {"WINEPREFIX": ODD, "WINEDLLOVERRIDES": b"d3d9,dxgi=b;x y=n", "WINEESYNC": "1",
              "LD_LIBRARY_PATH": b"/opt/a b:/opt/c", "WINEARCH": "win32",
              "WINEDLLPATH": b"/opt/wine dll", "WINESERVER": b"/opt/wine/wineserver"},
             {},
             {b"WINEPREFIX": ODD, b"WINEDLLOVERRIDES": b"d3d9,dxgi=b;x y=n",
              b"WINEESYNC": b"1", b"LD_LIBRARY_PATH": b"/opt/a b:/opt/c", b"WINEARCH": b"win32",
              b"WINEDLLPATH": b"/opt/wine dll", b"WINESERVER": b"/opt/wine/wineserver",
              b"WINEFSYNC": None, b"WINE_D3D_CONFIG": b"csmt=0", **no_dxvk},
             ["esync", "adding WINE_D3D_CONFIG=csmt=0"]),
            ("no WINEPREFIX: Wine's own default under the game's home",
             {}, {},
             {b"WINEPREFIX": (self.home + "/.wine").encode(), b"WINEESYNC": None},
             ["no esync, no fsync"]),
            ("a relative WINEPREFIX is the game's folder's",
             {"WINEPREFIX": "rel prefix"}, {},
             {b"WINEPREFIX": (self.place + "/rel prefix").encode()}, []),
            ("fsync over esync", {"WINEFSYNC": "1", "WINEESYNC": "1"}, {}, {}, [", fsync,"]),
            ("the game's WINE_D3D_CONFIG keeps its other keys",
             {"WINE_D3D_CONFIG": "renderer=gl,csmt=1;VideoMemorySize=64"}, {},
             {b"WINE_D3D_CONFIG": b"renderer=gl,VideoMemorySize=64,csmt=0"}, []),
            ("the caller's WINE_D3D_CONFIG when the game has none",
             {}, {"WINE_D3D_CONFIG": "renderer=vulkan"},
             {b"WINE_D3D_CONFIG": b"renderer=vulkan,csmt=0"}, []),
            ("TAVREL_KEEP_WINE_DEFAULTS=1 adds nothing",
             {"WINEPREFIX": dxvk, "WINEDLLOVERRIDES": "d3d9=n"},
             {"TAVREL_KEEP_WINE_DEFAULTS": "1"},
             {b"WINE_D3D_CONFIG": None, **no_dxvk}, ["adding nothing"]),
            ("DXVK by the environment's override",
             {"WINEPREFIX": dxvk, "WINEDLLOVERRIDES": "mscoree=;d3d9=n,b"}, {},
             {b"WINE_D3D_CONFIG": b"csmt=0", **dxvk_added},
             ["DXVK_STATE_CACHE=disable", "DXVK_LOG_LEVEL=none"]),
            ("DXVK by the prefix's registry, its DXVK_CONFIG kept",
             {"WINEPREFIX": dxvk_registry, "DXVK_CONFIG": "d3d9.presentInterval = 1"}, {},
             {**dxvk_added,
              b"DXVK_CONFIG": b"d3d9.presentInterval = 1;dxvk.numCompilerThreads = 1"}, []),
            ("DXVK's DLL there but d3d9 builtin: Wine's own",
             {"WINEPREFIX": dxvk_registry, "WINEDLLOVERRIDES": "d3d9=b"}, {}, no_dxvk, []),
            ("no DXVK DLL, d3d9 native: Wine's own",
             {"WINEPREFIX": os.path.join(self.place, "plain"), "WINEDLLOVERRIDES": "d3d9=n"},
             {}, no_dxvk, []),
        )
        for name, game_env, caller, expected, says in cases:
            with self.subTest(case=name):
                # No Wine here: the decoy windows alone are cleared away.
                self.rig.end_programs()
                line, hud = self.launch(game_env, **caller)
                for variable, value in expected.items():
                    self.assertEqual(hud.get(variable), value, variable)
                for variable in (b"WINESERVER", b"WINEFSYNC"):
                    if variable.decode() not in game_env:
                        self.assertNotIn(variable, hud)
                self.assertEqual(line.count("\n"), 1, line)
                for part in says:
                    self.assertIn(part, line)
                self.assertEqual(os.listdir(self.cwd), [])

    def fake_kernel(self, scope):
        """A folder to stand for /proc/sys/kernel: with yama/ptrace_scope
        holding scope, or no yama folder at all for None."""
        kernel = tempfile.mkdtemp(prefix="kernel ", dir=self.place)
        if scope is not None:
            os.makedirs(os.path.join(kernel, "yama"))
            with open(os.path.join(kernel, "yama", "ptrace_scope"), "w") as value:
                value.write(scope + "\n")
        return kernel

    def test_a_refused_read_is_named_and_the_hud_still_starts(self):
        skip_without_namespaces(self)
        lowered = "To allow it until the next boot: sudo sysctl kernel.yama.ptrace_scope=0; " \
            "for good, kernel.yama.ptrace_scope = 0 in a file in /etc/sysctl.d"
        refused = "the kernel does not let the HUD read the game's memory (opening " \
            "/proc/%d/mem was refused; "
        # (case, the read refused, ptrace_scope (None: no Yama), parts of the
        #  warning (none: no warning), what it must not say)
        rows = (
            ("allowed: no word, whatever ptrace_scope says", False, "1", [], []),
            ("refused at 1", True, "1",
             ["kernel.yama.ptrace_scope is 1: only the game's ancestors and the tracer it names",
              "the HUD will show zeros; starting it anyway, as a Wine that reads through its "
              "wineserver may still manage.", lowered], []),
            ("refused at 2", True, "2",
             ["kernel.yama.ptrace_scope is 2: only a process with CAP_SYS_PTRACE",
              "its wineserver cannot read it either", lowered], []),
            ("refused at 3, which stays until the next boot", True, "3",
             ["kernel.yama.ptrace_scope is 3: no process may read it",
              "3 cannot be lowered until the next boot", "/etc/sysctl.d"], ["sudo sysctl"]),
            ("refused at 0: not Yama", True, "0",
             ["kernel.yama.ptrace_scope is 0, so another security module (AppArmor, SELinux)",
              "may still manage."], ["sudo sysctl"]),
            ("refused without Yama", True, None,
             ["there is no /proc/sys/kernel/yama/ptrace_scope (no Yama), so another security "
              "module"], ["sudo sysctl", "kernel.yama.ptrace_scope is"]),
        )
        for name, refuse, scope, says, never in rows:
            with self.subTest(case=name):
                self.rig.end_programs()
                kernel = self.fake_kernel(scope)
                game = []

                def arrange(pid):
                    game.append(pid)
                    if refuse:
                        bind_in_namespace_of(pid, WRITE_ONLY, "/proc/%d/mem" % pid)
                    bind_in_namespace_of(pid, kernel, "/proc/sys/kernel")
                line, hud = self.launch({}, arrange=arrange)
                # The HUD is started all the same.
                self.assertIn("starting", line)
                self.assertEqual(hud[b"WINELOADER"], self.recorder.encode())
                if not says:
                    self.assertEqual(self.errors, "")
                    continue
                self.assertEqual(self.errors.count("\n"), 1, self.errors)
                self.assertIn(refused % game[0], self.errors)
                for part in says:
                    self.assertIn(part, self.errors)
                for part in never:
                    self.assertNotIn(part, self.errors)

    def test_wine_beside_the_preloader_without_wineloader(self):
        preloader = os.path.join(self.place, "wine-preloader")
        subprocess.run(["cp", "/bin/sleep", preloader], check=True)
        line, hud = self.launch({"WINELOADER": None}, program=preloader)
        self.assertIn("Wine " + quoted(self.recorder), line)

    def test_newest_of_several_game_windows(self):
        older = decoy_process(self.rig, {"WINELOADER": "/nonexistent/older/wine"})
        fake_window(self.rig, older.pid)
        time.sleep(0.05)  # start times are counted in clock ticks
        line, hud = self.launch({})
        self.assertIn("found 2 windows", line)
        self.assertEqual(hud[b"WINELOADER"], self.recorder.encode())


if __name__ == "__main__":
    cases.main()
