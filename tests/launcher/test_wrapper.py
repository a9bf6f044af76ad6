"""launcher/tavrel-hud-linux.sh as a wrapper, `tavrel-hud-linux.sh COMMAND...`
as a runner's launch option gives it: the launcher runs the game's command
and starts the HUD beside the game's window, on the host and inside a
container like Steam's runtime through the tests' own launcher service, and
ends the HUD with the game. The game's command is a script that writes down
its arguments and environment, runs the stand-in game under Wine (or shows
no window at all) and ends with a status of its own.

Run one case, from the top of the tree:
    PYTHONPATH=testbed/python TAVREL_BUILD_DIR=build/windows-x86 \\
        python3 tests/launcher/test_wrapper.py Wrapped
on DXVK, with TAVREL_BACKEND=dxvk as well.
"""

import os
import shlex
import shutil
import signal
import subprocess
import time

from hudsupport import cases, hudpicture as hp
from hudsupport.hudrig import (DXVK, GAME_TITLE, HUD_TITLE, LAUNCHER, WINED3D, Program,
                               children, client_window, environ_of, launcher_env, wait_until,
                               window_pid, xprop_cardinals)
# Python puts this script's folder first on its path.
from test_containers import (APP_ID, INSIDE_WINE, PID_SANDBOXES, ContainerCase, container_command,
                             parent_of, service_command, set_gamescope_atoms)
from test_launcher import (CONSOLE_OF_ITS_OWN, DESKTOP, GAME_WINE_VARIABLES, INPUTS, SHOWS_WITHIN,
                           LauncherCase, assert_above_the_game, assert_one_hud_said, command_line,
                           desktop_by_registry, hud_in_desktop, running_on)

PREFIX = "tavrel-hud-linux: "
# What a runner may put in a game's command line; none of it is the
# launcher's.
ODD_ARGUMENTS = ["", "two  words", "--wait", "-h", "--", "*", "$HOME", "`id`", "Rally.exe",
                 "line\nbreak"]
GAME_STATUS = 23
# A library every process has already, found by name in each word size's
# own folder.
PRELOADED = "libc.so.6"
# The launcher looks for the game's window twice a second; this is long
# enough for it to have taken a wrong one.
NO_HUD_FOR = 2.5
LINE_WITHIN = 30.0
EXIT_WITHIN = 15.0
GONE_WITHIN = 2.0

GAME_SCRIPT = """#!/bin/sh
for word; do printf '%s\\0' "$word"; done > {record}.arguments
cat /proc/$$/environ > {record}.environ
{run} 2> {record}.stderr
exit {status}
"""


def game_command(folder, run, name="rally game"):
    """The game's command: a script at folder/name that writes down its
    arguments and environment, runs the shell words `run` with their
    standard error apart and ends with GAME_STATUS; its path, and where its
    records go."""
    record = os.path.join(folder, name + " record")
    path = os.path.join(folder, name)
    with open(path, "w") as script:
        script.write(GAME_SCRIPT.format(record=shlex.quote(record), run=run, status=GAME_STATUS))
    os.chmod(path, 0o755)
    return path, record


def recorded(record):
    """The arguments and environment the game's command was given."""
    with open(record + ".arguments", "rb") as arguments:
        words = [w.decode() for w in arguments.read().split(b"\0")[:-1]]
    with open(record + ".environ", "rb") as environ:
        entries = environ.read().split(b"\0")
    return words, dict(e.decode().split("=", 1) for e in entries if b"=" in e)


def stand_in(rig, *options):
    """The shell words that run the stand-in game under the host's Wine."""
    return " ".join(shlex.quote(word) for word in ("wine", rig.game_exe, *options))


def left_behind(rig):
    """What still runs the launcher or the HUD on the rig's display a moment
    after the launcher has ended (a subshell it had started may take that
    moment to finish)."""
    try:
        wait_until(lambda: not running_on(rig), GONE_WITHIN, 0.1)
    except TimeoutError:
        pass
    return running_on(rig)


def ancestors(pid):
    found = []
    while pid > 1:
        pid = parent_of(pid)
        found.append(pid)
    return found


def ended(pid):
    """Gone, or a zombie (a HUD not the launcher's child may stay one for a
    moment, until init takes it)."""
    try:
        return command_line(pid) == b""
    except OSError:
        return True


def alive(pids):
    return [pid for pid in pids if os.path.exists(f"/proc/{pid}")]


class WrapperRun:
    """The launcher run as `tavrel-hud-linux.sh [OPTIONS] COMMAND...`, its
    standard input and output the game's, its standard error in a file, no
    X tools on its PATH."""

    def __init__(self, case, arguments, env, around=()):
        """`around`: the words the launcher itself is run inside."""
        self.errors = os.path.join(case.rig.scratch, "wrapper.err")
        with open(self.errors, "wb") as errors:
            process = subprocess.Popen([*around, "bash", LAUNCHER, *arguments],
                                       env=launcher_env(env),
                                       cwd=case.cwd, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=errors)
        self.game = Program(process, "wrapped game")
        case.rig.programs.append(self.game)
        self.rig = case.rig

    def lines(self):
        with open(self.errors) as errors:
            return errors.read().splitlines()

    def launcher_lines(self):
        """The launcher's lines, save the one that it waits for the window."""
        return [line for line in self.lines() if "waiting for a window" not in line]

    def wait_line(self):
        return wait_until(self.launcher_lines, LINE_WITHIN, 0.1, "the launcher's line")

    def start_stage(self):
        ready = self.game.read_line(LINE_WITHIN)
        if not ready.startswith("ready"):
            raise RuntimeError("game: " + ready)
        self.game.send("primary block")
        self.game.send(INPUTS[0])

    def hud_pid(self):
        """The HUD's process, once its window shows; later captures are of
        that window."""
        window = wait_until(lambda: self.rig.windows_titled(HUD_TITLE, visible_only=True),
                            LINE_WITHIN, 0.1, "the HUD window")[0]
        self.rig.hud_window = client_window(window, self.rig.env)
        return window_pid(self.rig.env["DISPLAY"], window)

    def quit(self):
        """Ends the game; the launcher's exit status."""
        self.game.send("quit")
        return self.game.wait_exit(EXIT_WITHIN)


class Wrapped(LauncherCase):
    backends = (WINED3D, DXVK)

    def test_the_hud_runs_beside_the_game_and_ends_with_it(self):
        folder, exe = os.path.split(self.rig.game_exe)
        # (case, the shell words that start the game, whether the game's
        #  process is the launcher's descendant)
        rows = (
            ("the game's command runs the game", stand_in(self.rig), True),
            # Wine starts a Windows program's children detached, with init
            # as their parent.
            ("a Windows program of the game's starts the game, as Proton's steam.exe does",
             "cd %s && wine cmd /c %s" % (shlex.quote(folder), exe), False),
        )
        for name, starts, descendant in rows:
            with self.subTest(case=name):
                self.fresh_display()
                self.check_wrapped(starts, descendant)

    def check_wrapped(self, starts, descendant):
        command, record = game_command(self.rig.scratch, starts)
        # The game's environment, as the runner gives it to its command, with
        # a library preloaded for the game alone, as Steam's overlay is.
        run = WrapperRun(self, [self.rig.hud_exe, command, *ODD_ARGUMENTS],
                         dict(self.rig.env, LD_PRELOAD=PRELOADED))
        run.start_stage()
        hud = run.hud_pid()
        game = window_pid(self.rig.env["DISPLAY"], self.rig.windows_titled(GAME_TITLE)[0])
        self.assertEqual(run.game.process.pid in ancestors(game), descendant)
        self.rig.check_backend(hud)
        # The game's command, and the HUD's Wine.
        started = children(run.game.process.pid)
        self.assertIn(hud, started)
        self.rig.wait_picture(hp.picture_faults(self.rig, hp.sample_of(INPUTS[1])),
                              SHOWS_WITHIN)
        assert_above_the_game(self)
        arguments, env = recorded(record)
        self.assertEqual(arguments, ODD_ARGUMENTS)
        self.assertEqual(env.get("LD_PRELOAD"), PRELOADED)
        self.assertNotIn("LD_PRELOAD", environ_of(hud))
        self.assertNotIn("STEAM_COMPAT_LAUNCHER_SERVICE", env)
        self.assertNotIn("UMU_CONTAINER_NSENTER", env)

        self.assertEqual(run.quit(), GAME_STATUS)
        self.assertEqual(alive(started), [], "the HUD outlived the game")
        self.assertEqual(left_behind(self.rig), [])
        lines = run.launcher_lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith(PREFIX + "starting "), lines)
        self.assertEqual(os.listdir(self.cwd), [])


class WrappedWithoutHud(LauncherCase):
    def by_hand(self):
        # Another copy of the game on the display, started without the
        # wrapper, which must not get the wrapped game's HUD.
        self.rig.start_stage(INPUTS[0])

    def test_the_game_runs_on_without_a_hud(self):
        # (case, the launcher's options, the stand-in's options, what else is
        #  on the display, the launcher's one line or None)
        rows = (
            ("the HUD's exe is missing", ["--hud", "/nonexistent/TavrelHud.exe", "--"], [], None,
             PREFIX + "/nonexistent/TavrelHud.exe: no such file"),
            ("the game shows no window of its own, another copy does", [],
             ["--title", "Pellmire Rally - Launcher"], self.by_hand, None),
        )
        for name, options, game_options, arrange, says in rows:
            with self.subTest(case=name):
                self.fresh_display()
                if arrange:
                    arrange()
                command, record = game_command(self.rig.scratch,
                                               stand_in(self.rig, *game_options))
                run = WrapperRun(self, [*options, command, "--hud"], self.rig.env)
                run.start_stage()
                # The game's command, and the launcher again while it waits.
                started = children(run.game.process.pid)
                if says:
                    self.assertEqual(run.wait_line(), [says])
                else:
                    time.sleep(NO_HUD_FOR)
                    self.assertEqual(run.launcher_lines(), [])
                    self.assertEqual(len(alive(started)), 2, "the launcher waits beside the game")
                # The game runs on.
                self.assertTrue(run.game.send("inputs 10 0.5 0 0 0").startswith("ok"))
                self.assertEqual(self.rig.windows_titled(HUD_TITLE), [])
                self.assertEqual(recorded(record)[0], ["--hud"])
                self.assertEqual(run.quit(), GAME_STATUS)
                self.assertEqual(alive(started), [])
                self.assertEqual(left_behind(self.rig), [])


class BesideWrapped(LauncherCase):
    def test_a_start_from_a_terminal_beside_a_wrapped_game_starts_no_hud(self):
        command, _ = game_command(self.rig.scratch, stand_in(self.rig))
        run = WrapperRun(self, [self.rig.hud_exe, command], self.rig.env)
        run.start_stage()
        hud = run.hud_pid()
        assert_one_hud_said(self, self.start_launcher())
        self.assertIn(hud, alive([hud]))
        self.rig.wait_picture(hp.picture_faults(self.rig, hp.sample_of(INPUTS[1])),
                              SHOWS_WITHIN)
        self.assertEqual(run.quit(), GAME_STATUS)
        self.assertEqual(len(run.launcher_lines()), 1, run.launcher_lines())
        self.assertEqual(left_behind(self.rig), [])


class WrappedInDesktop(LauncherCase):
    def test_the_hud_joins_the_games_desktop_and_ends_with_the_game(self):
        # (case, the game's command's words after wine, whether the
        #  registry puts the game in the desktop)
        rows = (
            # As Lutris runs a game in a virtual desktop of its own.
            ("Wine's explorer told the desktop", ["explorer", "/desktop=" + DESKTOP], False),
            ("the registry's desktop for the game", [], True),
        )
        for name, words, by_registry in rows[1:] if CONSOLE_OF_ITS_OWN else rows:
            with self.subTest(case=name):
                self.fresh_display()
                if by_registry:
                    desktop_by_registry(self)
                self.check_joined(words)

    def check_joined(self, words):
        command, _ = game_command(self.rig.scratch, " ".join(map(shlex.quote, (
            "wine", *words, self.rig.game_exe))))
        run = WrapperRun(self, [self.rig.hud_exe, command], self.rig.env)
        run.start_stage()
        hud = hud_in_desktop(self)
        self.rig.wait_picture(hp.picture_faults(self.rig, hp.sample_of(INPUTS[1])),
                              SHOWS_WITHIN)
        # The HUD ended with the game lets its desktop, and so the game's
        # command, end.
        self.assertEqual(run.quit(), GAME_STATUS)
        self.assertEqual(left_behind(self.rig), [], "the HUD outlived the game")
        self.assertTrue(ended(hud))
        lines = run.launcher_lines()
        self.assertEqual(len(lines), 2, lines)
        self.assertIn("virtual desktop rally: the HUD joins it", lines[0])
        self.assertEqual(os.listdir(self.cwd), [])


class WrappedCommand(LauncherCase):
    """The wrapper's own part, against a command that shows no window."""

    def run_command(self, options, name, arguments, env):
        folder = os.path.join(self.rig.scratch, "%d" % time.monotonic_ns())
        os.makedirs(folder)
        command, record = game_command(folder, "true", name)
        done = subprocess.run(["bash", LAUNCHER, *options, command, *arguments],
                              env=launcher_env(env),
                              cwd=self.cwd, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=EXIT_WITHIN)
        return done, record

    def test_the_command_its_arguments_and_what_it_is_given(self):
        service, nsenter = "STEAM_COMPAT_LAUNCHER_SERVICE", "UMU_CONTAINER_NSENTER"
        steam_command = ["SteamLaunch", "AppId=77", "--",
                         "/s/steamapps/common/SteamLinuxRuntime_sniper/_v2-entry-point",
                         "--verb=waitforexitandrun", "--", "/s/steamapps/common/Proton 9.0/proton",
                         "waitforexitandrun", "/g/Rally.exe"]
        # (case, the launcher's options, the caller's environment, the
        #  command's name, its arguments, expected in its environment (None:
        #  absent))
        rows = (
            ("a lone word, no runner", [], {}, "rally", [], {service: None, nsenter: None}),
            ("Steam's app id", [], {"SteamAppId": "77"}, "rally", ODD_ARGUMENTS,
             {service: "proton", nsenter: None}),
            ("Steam's compat app id, the player's own service kept", ["--run"],
             {"STEAM_COMPAT_APP_ID": "77", service: "container-runtime"}, "rally", [],
             {service: "container-runtime"}),
            ("Steam's runtime and Proton in the command", [], {}, "reaper", steam_command,
             {service: "proton", nsenter: None}),
            ("umu", [], {"GAMEID": "umu-0"}, "umu-run", ["/g/Rally.exe"],
             {nsenter: "1", service: None}),
            ("umu, told otherwise", [], {nsenter: "0"}, "umu-run", [], {nsenter: "0"}),
            ("after --, a command whose name ends in .exe", ["--"], {}, "start.exe",
             ODD_ARGUMENTS, {service: None}),
        )
        for name, options, caller, command_name, arguments, expected in rows:
            with self.subTest(case=name):
                done, record = self.run_command(options, command_name, arguments,
                                                self.rig.shell_env(**caller))
                self.assertEqual(done.returncode, GAME_STATUS, done.stderr)
                self.assertEqual(done.stdout, b"")
                words, env = recorded(record)
                self.assertEqual(words, arguments)
                for variable, value in expected.items():
                    self.assertEqual(env.get(variable), value, variable)
                self.assertEqual(left_behind(self.rig), [])

    def test_signals_reach_the_game(self):
        folder = self.rig.scratch
        command = os.path.join(folder, "trapping game")
        with open(command, "w") as script:
            script.write('#!/bin/sh\ntrap "exit 41" INT\ntrap "exit 42" TERM\necho ready\n'
                         'while :; do sleep 0.1; done\n')
        os.chmod(command, 0o755)
        for signum, status in ((signal.SIGINT, 41), (signal.SIGTERM, 42)):
            with self.subTest(signal=signum.name):
                process = subprocess.Popen(["bash", LAUNCHER, command],
                                           env=launcher_env(self.rig.shell_env()),
                                           cwd=self.cwd, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                run = Program(process, "trapping game")
                self.rig.programs.append(run)
                self.assertEqual(run.read_line(), "ready")
                process.send_signal(signum)
                self.assertEqual(run.wait_exit(EXIT_WITHIN), status)
                self.assertEqual(left_behind(self.rig), [])


class EarlyEnd(LauncherCase):
    """A HUD that ends in its first seconds is said in one line, with its
    likeliest cause; a HUD in a folder whose name is not ASCII starts under
    a locale that is not UTF-8. From a terminal and as the wrapper."""

    def test_a_hud_that_ends_at_once_is_said_and_an_odd_path_starts(self):
        odd_hud = "Spiele Jürgen ゲーム/TavrelHud.exe"
        # The stand-in game draws without D3DX; the HUD takes the game's
        # overrides, which leave it out.
        no_d3dx = {"WINEDLLOVERRIDES": "d3dx9_36=;" + GAME_WINE_VARIABLES["WINEDLLOVERRIDES"]}
        posix = {"LC_ALL": "POSIX"}
        # (case, as the wrapper, the game's variables, the caller's, the HUD,
        #  the parts of the launcher's line, None when the HUD is to show)
        rows = (
            ("d3dx9_36 missing, from a terminal", False, no_d3dx, {}, self.rig.hud_exe,
             ["the HUD ended with status 53", "likely d3dx9_36.dll is missing"]),
            ("d3dx9_36 missing, as the wrapper", True, no_d3dx, {}, self.rig.hud_exe,
             ["the HUD ended with status 53", "likely d3dx9_36.dll is missing"]),
            ("a folder not ASCII under POSIX, from a terminal", False, {}, posix, odd_hud, None),
            ("a folder not ASCII under POSIX, as the wrapper", True, {}, posix, odd_hud, None),
        )
        for name, wrapped, game_env, caller, hud, says in rows:
            with self.subTest(case=name):
                self.fresh_display()
                if hud == odd_hud:
                    hud = os.path.join(self.rig.scratch, odd_hud)
                    os.makedirs(os.path.dirname(hud))
                    shutil.copy(self.rig.hud_exe, hud)
                if wrapped:
                    self.check_wrapped(hud, says, dict(self.rig.env, **game_env, **caller))
                else:
                    self.rig.env.update(game_env)
                    self.check_from_a_terminal(hud, says, caller)

    def check_from_a_terminal(self, hud, says, caller):
        self.rig.start_stage(INPUTS[0])
        errors = os.path.join(self.rig.scratch, "launcher.err")
        with open(errors, "wb") as stderr:
            process = subprocess.Popen(["bash", LAUNCHER, hud],
                                       env=launcher_env(self.rig.shell_env(**caller)),
                                       cwd=self.cwd, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=stderr)
        launcher = Program(process, "launcher")
        self.rig.programs.append(launcher)
        if says is None:
            try:
                self.rig.wait_hud(launcher)
            except (RuntimeError, TimeoutError) as error:
                self.fail("%s: %s" % (error, lines_of(errors)))
            self.rig.close_hud()
            self.assertEqual(launcher.wait_exit(EXIT_WITHIN), 0)
            return
        # The command ends with the HUD's status, its line said by then.
        self.assertEqual(launcher.wait_exit(LINE_WITHIN), 53)
        line = [line for line in lines_of(errors) if PREFIX in line and says[0] in line]
        self.assertEqual(len(line), 1, lines_of(errors))
        self.assert_in_order(line[0], says)

    def assert_in_order(self, line, parts):
        at = 0
        for part in parts:
            at = line.find(part, at)
            self.assertGreaterEqual(at, 0, (part, line))

    def check_wrapped(self, hud, says, env):
        command, _ = game_command(self.rig.scratch, stand_in(self.rig))
        run = WrapperRun(self, [hud, command], env)
        run.start_stage()
        if says is None:
            try:
                run.hud_pid()
            except TimeoutError as error:
                self.fail("%s: %s" % (error, run.lines()))
        else:
            line = wait_until(lambda: [line for line in run.lines() if says[0] in line],
                              LINE_WITHIN, 0.1, "the line")
            self.assertEqual(len(line), 1, run.lines())
            self.assert_in_order(line[0], says)
        self.assertEqual(run.quit(), GAME_STATUS)
        self.assertEqual(left_behind(self.rig), [])


def lines_of(path):
    with open(path, "rb") as opened:
        return opened.read().decode(errors="replace").splitlines()


class WrappedInContainer(ContainerCase):
    backends = (WINED3D, DXVK)

    def test_the_hud_starts_inside_and_ends_with_the_game(self):
        inside = " ".join(map(shlex.quote, service_command() + [INSIDE_WINE, self.rig.game_exe]))
        command, record = game_command(self.scratch, inside)
        backend = {} if self.rig.backend == DXVK else {"PROTON_USE_WINED3D": "1"}
        # The launch option as Steam runs it: the launcher first, then the
        # runtime's container with the game inside, Steam's variables in
        # the environment.
        run = WrapperRun(self, [self.rig.hud_exe,
                                *container_command(self.scratch, [command, *ODD_ARGUMENTS])],
                         self.steam_env(**backend))
        run.start_stage()
        hud = run.hud_pid()
        game = window_pid(self.rig.env["DISPLAY"], self.rig.windows_titled(GAME_TITLE)[0])
        # The HUD is the launcher service's, beside the game inside.
        self.assertEqual(parent_of(hud), parent_of(game))
        self.assertEqual(os.readlink(f"/proc/{hud}/ns/mnt"), os.readlink(f"/proc/{game}/ns/mnt"))
        self.assertNotEqual(os.readlink(f"/proc/{hud}/ns/mnt"), os.readlink("/proc/self/ns/mnt"))
        self.rig.check_backend(hud)
        self.rig.wait_picture(hp.picture_faults(self.rig, hp.sample_of(INPUTS[1])),
                              SHOWS_WITHIN)
        assert_above_the_game(self)
        arguments, env = recorded(record)
        self.assertEqual(arguments, ODD_ARGUMENTS)
        self.assertEqual(env.get("STEAM_COMPAT_LAUNCHER_SERVICE"), "proton")
        # The container, and the launch client.
        started = children(run.game.process.pid)
        self.assertEqual(len(started), 2, started)

        self.assertEqual(run.quit(), GAME_STATUS)
        self.assertEqual(alive([hud, *started]), [], "the HUD outlived the game")
        self.assertEqual(left_behind(self.rig), [])
        lines = run.launcher_lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("inside the game's container", lines[0])
        self.assertEqual(os.listdir(self.cwd), [])


class WrappedInContainerWithoutHud(ContainerCase):
    def test_the_game_runs_on_without_a_hud(self):
        # (case, the caller's environment, whether a launcher service runs
        #  beside the game, part of the launcher's one line)
        rows = (
            ("no launch client", {"STEAM_COMPAT_CLIENT_INSTALL_PATH": "/nonexistent"}, True,
             "no steam-runtime-launch-client was found"),
            ("no launcher service", {}, False, "no launcher service for app " + APP_ID),
        )
        for name, caller, service, says in rows:
            with self.subTest(case=name):
                self.rig.end_programs()
                inside = [*(service_command() if service else []), INSIDE_WINE,
                          self.rig.game_exe]
                command, _ = game_command(self.scratch, " ".join(map(shlex.quote, inside)))
                run = WrapperRun(self, ["--hud", self.rig.hud_exe,
                                        *container_command(self.scratch, [command])],
                                 self.steam_env(**caller))
                run.start_stage()
                lines = run.wait_line()
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith(PREFIX), lines)
                self.assertIn(says, lines[0])
                self.assertTrue(all(line.startswith(PREFIX) for line in run.lines()),
                                run.lines())
                time.sleep(1)
                self.assertTrue(run.game.send("inputs 10 0.5 0 0 0").startswith("ok"))
                self.assertEqual(self.rig.windows_titled(HUD_TITLE), [])
                self.assertEqual(run.quit(), GAME_STATUS)
                self.assertEqual(left_behind(self.rig), [])


class WrappedInContainerEndingAtOnce(ContainerCase):
    def test_a_hud_that_ends_at_once_inside_is_said(self):
        # The game's overrides, which the HUD started inside takes, leave
        # D3DX out; the stand-in game draws without it.
        inside = " ".join(map(shlex.quote, service_command() + [INSIDE_WINE, self.rig.game_exe]))
        command, _ = game_command(self.scratch, inside)
        run = WrapperRun(self, ["--hud", self.rig.hud_exe,
                                *container_command(self.scratch, [command])],
                         self.steam_env(PROTON_USE_WINED3D="1", WINEDLLOVERRIDES="d3dx9_36="))
        run.start_stage()
        line = wait_until(lambda: [line for line in run.lines() if "the HUD ended" in line],
                          LINE_WITHIN, 0.1, "the line")
        self.assertEqual(len(line), 1, run.lines())
        self.assertIn("the HUD ended with status 53", line[0])
        self.assertIn("likely d3dx9_36.dll is missing: WINEDLLOVERRIDES disables it", line[0])
        self.assertTrue(run.game.send("inputs 10 0.5 0 0 0").startswith("ok"))
        self.assertEqual(run.quit(), GAME_STATUS)
        self.assertEqual(left_behind(self.rig), [])


class WrappedInFlatpak(ContainerCase):
    locks = (PID_SANDBOXES,)

    def test_inside_the_runners_flatpak_the_hud_starts_as_on_the_host(self):
        # A runner's Flatpak runs its command prefix inside, beside the game,
        # with process numbers of its own. The whole Wine session is inside,
        # its server too, and the game is its first program.
        self.rig.end_session()
        command, _ = game_command(self.scratch, stand_in(self.rig))
        sandbox = container_command(self.scratch, [], flatpak="net.lutris.Lutris")
        run = WrapperRun(self, ["--hud", self.rig.hud_exe, command], self.rig.env, sandbox)
        run.start_stage()
        run.hud_pid()
        self.rig.wait_picture(hp.picture_faults(self.rig, hp.sample_of(INPUTS[1])),
                              SHOWS_WITHIN)
        huds = [pid for pid in running_on(self.rig) if LAUNCHER.encode() not in command_line(pid)]
        self.assertEqual(len(huds), 1, huds)
        self.assertNotEqual(os.readlink(f"/proc/{huds[0]}/ns/pid"),
                            os.readlink("/proc/self/ns/pid"))
        self.assertEqual(run.quit(), GAME_STATUS)
        self.assertEqual(left_behind(self.rig), [])
        lines = run.launcher_lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith(PREFIX + "starting "), lines)


class WrappedInFlatpakSteam(ContainerCase):
    locks = (PID_SANDBOXES,)

    def test_under_gamescope_the_hud_is_its_overlay_through_the_service(self):
        # Flatpak Steam runs the launch option inside its sandbox (PID
        # numbers of its own), and the game in Steam's runtime container
        # inside that; gamescope's atoms are on the display's root, the
        # display its first. Inside the sandbox the launcher has libX11 and
        # the display, though no X tools: the HUD starts through the game's
        # launcher service, marked as gamescope's overlay.
        set_gamescope_atoms(self.rig.env, 0)
        inside = " ".join(map(shlex.quote, service_command() + [INSIDE_WINE, self.rig.game_exe]))
        command, record = game_command(self.scratch, inside)
        sandbox_folder = os.path.join(self.scratch, "flatpak")
        os.makedirs(sandbox_folder)
        sandbox = container_command(sandbox_folder, [], flatpak="com.valvesoftware.Steam")
        run = WrapperRun(self, ["--hud", self.rig.hud_exe,
                                *container_command(self.scratch, [command])],
                         self.steam_env(PROTON_USE_WINED3D="1",
                                        GAMESCOPE_WAYLAND_DISPLAY="gamescope-0"), sandbox)
        run.start_stage()
        wait_until(lambda: self.rig.windows_titled(HUD_TITLE, visible_only=True), LINE_WITHIN,
                   0.1, "the HUD window")
        marked = [window for window in self.rig.windows_titled(HUD_TITLE) if xprop_cardinals(
            self.rig.env["DISPLAY"], "-id", window, "GAMESCOPE_EXTERNAL_OVERLAY") == [1]]
        self.assertEqual(len(marked), 1, "the HUD's window is not marked as the overlay")
        # The HUD, as this system numbers it, is the launcher service's child
        # (beside the launch client that asked for it), in the runtime
        # container's mount namespace.
        huds = [pid for pid in running_on(self.rig) if LAUNCHER.encode() not in command_line(pid)
                and b"fake_launcher_service.py" in command_line(parent_of(pid))]
        self.assertEqual(len(huds), 1, huds)
        self.assertNotEqual(os.readlink(f"/proc/{huds[0]}/ns/mnt"),
                            os.readlink(f"/proc/{run.game.process.pid}/ns/mnt"))
        lines = run.launcher_lines()
        self.assertEqual(len(lines), 2, lines)
        self.assertIn("the game runs under gamescope: the HUD goes on its first display, "
                      + self.rig.env["DISPLAY"], lines[0])
        self.assertIn("inside the game's container", lines[1])
        self.assertEqual(recorded(record)[1].get("STEAM_COMPAT_LAUNCHER_SERVICE"), "proton")
        self.assertEqual(run.quit(), GAME_STATUS)
        self.assertEqual(left_behind(self.rig), [])


if __name__ == "__main__":
    cases.main()
