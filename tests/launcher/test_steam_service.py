"""launcher/tavrel-hud-service.sh against Steam's real launcher service,
launch client and interface (steam-runtime-launcher-service,
steam-runtime-launch-client, steam-runtime-launcher-interface-0, built from
Steam's public source; in ../shared/steam-runtime-tools beside the tree, or
where TAVREL_STEAM_RUNTIME_TOOLS says; without them the cases are skipped,
and under CI=true they fail), each run on a D-Bus session bus of
its own (dbus-run-session), as Proton runs them: `interface-0 proton
COMMAND...` with STEAM_COMPAT_LAUNCHER_SERVICE=proton. The game's command
is a shell's; no Wine program runs.

Run one case, from the top of the tree:
    PYTHONPATH=testbed/python python3 tests/launcher/test_steam_service.py GameStatus
"""

import os
import signal
import subprocess
import tempfile
import unittest

from hudsupport import cases, hudrig
from hudsupport.hudrig import LAUNCHER, ROOT, children, wait_until


# Where Steam's tools are: where TAVREL_STEAM_RUNTIME_TOOLS says, else
# ../shared/steam-runtime-tools beside the tree.
TOOLS = os.environ.get("TAVREL_STEAM_RUNTIME_TOOLS") or os.path.join(
    os.path.dirname(ROOT), "shared", "steam-runtime-tools")
INTERFACE = os.path.join(TOOLS, "steam-runtime-launcher-interface-0")
CLIENT = os.path.join(TOOLS, "steam-runtime-launch-client")
SERVICE = os.path.join(TOOLS, "steam-runtime-launcher-service")


def require_tools(case):
    """Skips a case without Steam's tools, saying where they go; under CI
    fails it."""
    cases.require(case, all(os.access(tool, os.X_OK) for tool in (INTERFACE, CLIENT, SERVICE)),
                  "Steam's launcher tools (steam-runtime-launcher-service, "
                  f"steam-runtime-launch-client, steam-runtime-launcher-interface-0) are not in "
                  f"{TOOLS}: put them there, or name their folder in TAVREL_STEAM_RUNTIME_TOOLS "
                  "(docs/testing.md)")


SERVICE_FILE = os.path.join(ROOT, "launcher", "tavrel-hud-service.sh")
# The service takes its bus name from the game's app id.
APP_ID = "4242"
BUS_NAME = "com.steampowered.App" + APP_ID
# The service's own status for options it does not know (sysexits' EX_USAGE).
SERVICE_USAGE = 64
RUN_TIMEOUT = 30.0
STARTED_WITHIN = 10.0
SIGNAL_WITHIN = 10.0
# A shell's status for a command ended by signal n.
SIGNALLED = 128


def steam_env(scratch, with_file=True, service_on_path=True):
    """The game's environment as Proton gives it to the interface: asked for
    the service; the service file named or not; the real service on PATH
    (where the interface finds it outside a container) or not."""
    env = dict(os.environ, STEAM_COMPAT_LAUNCHER_SERVICE="proton", SteamAppId=APP_ID,
               TMPDIR=scratch)
    env.pop("SRT_LAUNCHER_SERVICE", None)
    if with_file:
        env["SRT_LAUNCHER_SERVICE"] = SERVICE_FILE
    if service_on_path:
        env["PATH"] = TOOLS + os.pathsep + env["PATH"]
    return env


def on_own_bus(command):
    return ["dbus-run-session", "--", *command]


def through_interface(game):
    """The interface as Proton runs it, around the shell words `game`."""
    return on_own_bus([INTERFACE, "proton", "sh", "-c", game])


class SteamToolsCase(unittest.TestCase):
    def setUp(self):
        require_tools(self)
        self.scratch = tempfile.mkdtemp(prefix="tavrel-steam-service-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.scratch])

    def start(self, command, env, **streams):
        """command in a session of its own, which the case ends, whatever
        of it is left, when it ends."""
        process = subprocess.Popen(command, env=env, text=True, start_new_session=True,
                                   **streams)
        self.addCleanup(process.wait)
        self.addCleanup(end_session, process)
        return process

    def run_game(self, command, env, stdin=""):
        process = self.start(command, env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        _, errors = process.communicate(stdin, timeout=RUN_TIMEOUT)
        return process.returncode, errors

    def assert_no_status_left(self):
        self.assertEqual(os.listdir(self.scratch), [], "the recorded status stays behind")


class GameStatus(SteamToolsCase):
    """The game's status, as the runner sees it through the interface and the
    real service."""

    # (situation, the game's shell words, its standard input, service file
    # named, status the runner gets)
    ROWS = (
        ("Steam's service alone loses a failure", "exit 7", "", False, 0),
        ("a failure kept", "exit 7", "", True, 7),
        ("a success kept", "exit 0", "", True, 0),
        ("a game that reads its standard input", 'read -r n && exit "$n"', "42\n", True, 42),
        ("ended by SIGTERM", "kill -TERM $$", "", True, SIGNALLED + signal.SIGTERM),
        ("ended by SIGKILL", "kill -KILL $$", "", True, SIGNALLED + signal.SIGKILL),
        # Not ignored: a shell starts its background commands so.
        ("ended by SIGINT", "kill -INT $$", "", True, SIGNALLED + signal.SIGINT),
        ("a command that is not there", "exec no-such-game", "", True, 127),
    )

    def test_status_through_the_service(self):
        for situation, game, stdin, with_file, expected in self.ROWS:
            with self.subTest(situation):
                status, errors = self.run_game(through_interface(game),
                                               steam_env(self.scratch, with_file), stdin)
                self.assertEqual(status, expected, errors)
                # The real service ran: it prints its hint.
                self.assertIn("command-launcher service", errors)
                self.assert_no_status_left()

    def test_without_a_service_to_run(self):
        """Named, but no real service anywhere: the game runs as the
        interface would run it then, and keeps its status."""
        status, errors = self.run_game(
            through_interface("exit 7"), steam_env(self.scratch, service_on_path=False))
        self.assertEqual(status, 7, errors)
        self.assertIn("steam-runtime-launcher-service not found", errors)
        self.assertNotIn("command-launcher service", errors)

    def test_service_that_cannot_serve(self):
        """No session bus: the service runs the game without serving it (as
        the interface asks, --exec-fallback), and the status is the game's.
        Options the service refuses: the game never runs, and the status is
        the service's own."""
        marker = os.path.join(self.scratch, "ran")
        game = f"touch {marker}; exit 7"
        no_bus = dict(steam_env(self.scratch), DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
        status, errors = self.run_game([INTERFACE, "proton", "sh", "-c", game], no_bus)
        self.assertEqual(status, 7, errors)
        self.assertTrue(os.path.exists(marker), errors)
        os.unlink(marker)
        status, errors = self.run_game(
            on_own_bus([SERVICE_FILE, "--no-such-option", "--", "sh", "-c", game]),
            steam_env(self.scratch))
        self.assertEqual(status, SERVICE_USAGE, errors)
        self.assertFalse(os.path.exists(marker), "the game ran past a refused option")
        self.assert_no_status_left()


class ServiceInUse(SteamToolsCase):
    """The service as the HUD uses it while the game runs."""

    def start_game(self, game):
        """The interface around the shell words `game`, which are to touch
        the file `started` first; the process, once that shows."""
        # Standard error to a file: a pipe would stay open as long as any
        # process left over by a fault.
        with open(os.path.join(self.scratch, "game errors"), "w") as errors:
            process = self.start(through_interface(game), steam_env(self.scratch),
                                 stdout=subprocess.DEVNULL, stderr=errors, cwd=self.scratch)
        wait_until(lambda: os.path.exists(os.path.join(self.scratch, "started"))
                   or process.poll() is not None, STARTED_WITHIN, what="the game's start")
        if process.poll() is not None:
            self.fail(f"the game ended at once: {self.game_errors()}")
        os.unlink(os.path.join(self.scratch, "started"))
        return process

    def game_errors(self):
        with open(os.path.join(self.scratch, "game errors")) as errors:
            return errors.read()

    def test_client_runs_a_command_beside_the_game(self):
        """The launch client runs a command as the service's child, as it
        starts the HUD, gets that command's status, and the game's status
        still comes through after."""
        done = os.path.join(self.scratch, "client done")
        parent = os.path.join(self.scratch, "client parent")
        game = self.start_game(f"touch started; while [ ! -e '{done}' ]; do sleep 0.05; done; "
                               "exit 5")
        # The bus of the game's dbus-run-session, as its processes have it.
        runner_child = child_named(game.pid, os.path.basename(SERVICE_FILE))
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus_of(runner_child))
        client = subprocess.run(
            [CLIENT, "--bus-name=" + BUS_NAME, "--", "sh", "-c",
             f"cat /proc/$PPID/comm > '{parent}'; touch '{done}'; exit 3"],
            env=env, capture_output=True, text=True, timeout=RUN_TIMEOUT)
        self.assertEqual(client.returncode, 3, client.stderr)
        with open(parent) as comm:
            # The kernel keeps 15 bytes of a program's name.
            self.assertEqual(comm.read().strip(), "steam-runtime-launcher-service"[:15])
        self.assertEqual(game.wait(RUN_TIMEOUT), 5, self.game_errors())

    def test_signal_sent_to_the_runner_child(self):
        """A signal sent to the process Proton started (the interface's,
        then the service file's) reaches the game, whose status is kept."""
        # (signal, the game's status when it gets it)
        rows = ((signal.SIGTERM, 9), (signal.SIGINT, 8), (signal.SIGHUP, 10))
        for sent, expected in rows:
            with self.subTest(sent.name):
                game = self.start_game("trap 'exit 9' TERM; trap 'exit 8' INT; "
                                       "trap 'exit 10' HUP; touch started; "
                                       "while :; do sleep 0.05; done")
                runner_child = child_named(game.pid, os.path.basename(SERVICE_FILE))
                os.kill(runner_child, sent)
                self.assertEqual(wait_for(game, SIGNAL_WITHIN), expected, self.game_errors())


class WrapperThroughService(SteamToolsCase):
    """launcher/tavrel-hud-linux.sh as the game's wrapper, its command a
    stand-in for Proton that runs the interface around the game; a HUD file
    and a display there, so that the launcher has a HUD to start."""

    def wrapped(self, env):
        proton = os.path.join(self.scratch, "proton")
        with open(proton, "w") as script:
            script.write(f'#!/bin/sh\nexec "{INTERFACE}" proton "$@"\n')
        os.chmod(proton, 0o755)
        hud = os.path.join(self.scratch, "TavrelHud.exe")
        open(hud, "w").close()
        display = start_xvfb(self)
        env = dict(env, DISPLAY=display)
        env.pop("STEAM_COMPAT_LAUNCHER_SERVICE")
        return self.run_game(on_own_bus([LAUNCHER, "--hud", hud, "--", proton, "sh", "-c",
                                         "exit 7"]), env)

    def test_service_file_set_by_the_player(self):
        status, errors = self.wrapped(steam_env(self.scratch))
        self.assertEqual(status, 7, errors)
        self.assertIn("command-launcher service", errors)

    def test_service_file_set_by_the_wrapper(self):
        status, errors = self.wrapped(steam_env(self.scratch, with_file=False))
        self.assertEqual(status, 7, errors)
        self.assertIn("command-launcher service", errors)


def wait_for(process, timeout):
    """The process's status, or None if it still runs after timeout."""
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        return None


def end_session(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def bus_of(pid):
    """The session bus address in a process's environment."""
    with open(f"/proc/{pid}/environ", "rb") as environ:
        for entry in environ.read().split(b"\0"):
            if entry.startswith(b"DBUS_SESSION_BUS_ADDRESS="):
                return entry.split(b"=", 1)[1].decode()
    raise AssertionError(f"process {pid} has no session bus")


def child_named(pid, name):
    """The first descendant of pid whose command line runs `name`."""
    pending = children(pid)
    while pending:
        child = pending.pop(0)
        try:
            with open(f"/proc/{child}/cmdline", "rb") as cmdline:
                words = cmdline.read().split(b"\0")
        except FileNotFoundError:
            continue
        if any(os.path.basename(word.decode()) == name for word in words[:2]):
            return child
        pending += children(child)
    raise AssertionError(f"no process runs {name} under {pid}")


def start_xvfb(case):
    """An Xvfb display of the case's own, for as long as the case runs."""
    xvfb, display = hudrig.start_xvfb()
    case.addCleanup(xvfb.wait)
    case.addCleanup(xvfb.terminate)
    return display


if __name__ == "__main__":
    cases.main()
