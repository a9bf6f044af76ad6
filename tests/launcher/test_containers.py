"""launcher/tavrel-hud-linux.sh beside a game in a container, by imitation: a
container like Steam's runtime (pressure-vessel) made with bwrap, sharing
this system's PID numbers and /tmp, with a mount namespace, a Wine path,
an XAUTHORITY and an LD_LIBRARY_PATH of its own; a launcher service of our
own inside it on a D-Bus session bus of the test's own, reached through a
fake of Steam's steam-runtime-launch-client in a fake Steam library; and a
Flatpak-like sandbox with PID numbers of its own. A refused read of the
game's memory is imitated inside the container or out here (see
test_launcher.py).

Run one case, from the top of the tree:
    PYTHONPATH=testbed/python TAVREL_BUILD_DIR=build/windows-x86 \
        python3 tests/launcher/test_containers.py ServiceAttach
on DXVK, with TAVREL_BACKEND=dxvk as well.
"""

import hashlib
import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import unittest

from hudsupport import cases, hudpicture as hp
from hudsupport.hudrig import (DXVK, GAME_TITLE, HUD_TITLE, LAUNCHER, ROOT, WINED3D, Program,
                               Rig, client_window, environ_of, launcher_env, prefix_path,
                               wait_until, window_pid)
# Python puts this script's folder first on its path.
import test_steam_service as steam_tools
from test_launcher import (DECOYS, DESKTOP, INPUTS, PRIVATE_NAMESPACE, WRITE_ONLY,
                           assert_above_the_game, bind_in_namespace_of, fake_window, quoted,
                           skip_without_namespaces, without_early_end)

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.path.abspath(os.environ.get("TAVREL_BUILD_DIR", os.getcwd()))
BACKEND = os.environ.get("TAVREL_BACKEND", WINED3D)
GAME_PREFIX = prefix_path(BUILD_DIR, "launcher container game", BACKEND)
SERVICE = os.path.join(HERE, "fake_launcher_service.py")
CLIENT = os.path.join(HERE, "fake_launch_client.py")
# Debian's Python, which has python3-dbus, whatever python3 runs the tests.
DEBIAN_PYTHON = "/usr/bin/python3"
APP_ID = "1234560"
# A Flatpak-like sandbox numbers its processes in a PID namespace of its
# own, and another case's sandbox may hold a game of the same number, which
# the launcher would take if newer: the cases with such sandboxes hold this
# lock, one at a time.
PID_SANDBOXES = "pid-sandboxes"
# Paths that exist inside the container alone.
INSIDE_BIN = "/run/pressure-vessel/pv-from-host/bin"
# Debian's Wine, by a link at a path of the container's own (its loader,
# once started, names itself by its real path in WINELOADER).
INSIDE_WINE = INSIDE_BIN + "/wine"
INSIDE_XAUTHORITY = "/run/pressure-vessel/Xauthority"
INSIDE_LIBRARIES = ("/usr/lib/pressure-vessel/overrides/lib/i386-linux-gnu:"
                    "/run/pressure-vessel/overrides/lib")
DXVK_SETTINGS = {"DXVK_CONFIG": "dxvk.numCompilerThreads = 1", "DXVK_STATE_CACHE": "disable",
                 "DXVK_LOG_LEVEL": "none"}
WINED3D_SETTINGS = {"WINE_D3D_CONFIG": "csmt=0"}
SHOWS_WITHIN = 10.0
EXIT_AFTER_CLOSE = 5.0
LAUNCHER_TIMEOUT = 30.0
BUS_TIMEOUT = 10.0


def start_bus(scratch):
    """A D-Bus session bus of the test's own, with its socket under /tmp
    (which the container shares); its daemon and address."""
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                               "--address=unix:dir=" + scratch],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    address = daemon.stdout.readline().decode().strip()
    if not address:
        raise RuntimeError("dbus-daemon did not start")
    return daemon, address


def bus_names(env):
    done = subprocess.run([DEBIAN_PYTHON, CLIENT, "--list"], env=env, capture_output=True,
                          text=True, timeout=BUS_TIMEOUT)
    return done.stdout.split()


def fake_steam(scratch):
    """A Steam folder whose libraryfolders.vdf names a second library, at a
    path with a blank, where the runtime and its launch client are; the
    Steam folder and the runtime's folder."""
    steam = os.path.join(scratch, "steam")
    library = os.path.join(scratch, "steam library")
    runtime = os.path.join(library, "steamapps", "common", "SteamLinuxRuntime_sniper")
    os.makedirs(os.path.join(runtime, "pressure-vessel", "bin"))
    os.makedirs(os.path.join(steam, "steamapps"))
    with open(os.path.join(steam, "steamapps", "libraryfolders.vdf"), "w") as vdf:
        vdf.write('"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"%s"\n\t}\n'
                  '\t"1"\n\t{\n\t\t"path"\t\t"%s"\n\t}\n}\n' % (steam, library))
    client = os.path.join(runtime, "pressure-vessel", "bin", "steam-runtime-launch-client")
    shutil.copyfile(CLIENT, client)
    os.chmod(client, 0o755)
    return steam, runtime


def container_command(scratch, command, hidden=(), flatpak=None, wine=None):
    """bwrap's command line for a container like pressure-vessel (flatpak
    None) or a Flatpak sandbox of that app id: this system's /usr and /etc,
    /tmp, the home folder and the tree, and nothing else of it; the hidden
    folders empty inside; Debian's Wine, or the program wine, at a path of
    the container's own."""
    manager = os.path.join(scratch, "container-manager")
    with open(manager, "w") as out:
        out.write((flatpak and "flatpak" or "pressure-vessel") + "\n")
    args = ["bwrap", "--die-with-parent", "--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc"]
    for top in ("bin", "lib", "lib32", "lib64", "libx32", "sbin"):
        path = "/" + top
        if os.path.islink(path):
            args += ["--symlink", os.readlink(path), path]
        elif os.path.isdir(path):
            args += ["--ro-bind", path, path]
    args += ["--proc", "/proc", "--dev-bind", "/dev", "/dev", "--ro-bind", "/sys", "/sys",
             "--bind", "/tmp", "/tmp", "--bind", os.path.expanduser("~"), os.path.expanduser("~"),
             "--ro-bind", ROOT, ROOT, "--bind", BUILD_DIR, BUILD_DIR,
             "--ro-bind", manager, "/run/host/container-manager",
             *(["--ro-bind", wine, INSIDE_WINE] if wine else
               ["--symlink", "/usr/lib/wine/wine", INSIDE_WINE]),
             "--ro-bind", "/dev/null", INSIDE_XAUTHORITY,
             "--dir", "/run/pressure-vessel/overrides/lib"]
    for folder in hidden:
        args += ["--tmpfs", folder]
    if flatpak:
        info = os.path.join(scratch, "flatpak-info")
        with open(info, "w") as out:
            out.write("[Application]\nname=%s\n" % flatpak)
        args += ["--unshare-pid", "--ro-bind", info, "/.flatpak-info"]
    return args + ["--", *command]


def container_env(base, bus, **extra):
    """The environment of the game's processes inside: the container's own
    paths, Steam's variables, the test's bus."""
    env = dict(base)
    env.update(container="pressure-vessel", STEAM_COMPAT_APP_ID=APP_ID, SteamAppId=APP_ID,
               WINELOADER=INSIDE_WINE, PATH=INSIDE_BIN + ":/usr/bin:/bin",
               XAUTHORITY=INSIDE_XAUTHORITY, LD_LIBRARY_PATH=INSIDE_LIBRARIES,
               PRESSURE_VESSEL_RUNTIME="sniper", DBUS_SESSION_BUS_ADDRESS=bus)
    env.update(extra)
    return {k: v for k, v in env.items() if v is not None}


def set_gamescope_atoms(env, server):
    """The root of env's display says gamescope runs it, as its Xwayland
    server number `server`. The gamescope is this process, so that no
    display of another test's, with a gamescope of its own, is taken for
    one of this one's."""
    for atom, value in (("GAMESCOPE_PID", os.getpid()), ("GAMESCOPE_XWAYLAND_SERVER_ID", server)):
        subprocess.run(["xprop", "-root", "-f", atom, "32c", "-set", atom, str(value)], env=env,
                       check=True)


def service_command(app_id=APP_ID):
    return [DEBIAN_PYTHON, SERVICE, "--bus-name=com.steampowered.App" + app_id, "--"]


def parent_of(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(next(line for line in status if line.startswith("PPid:")).split()[1])


class ContainerCase(unittest.TestCase):
    # What the launcher decides is the same on either Direct3D 9; the case
    # that starts a HUD beside a real game also runs on DXVK.
    backends = (WINED3D,)

    def setUp(self):
        self.rig = Rig(BUILD_DIR, prefix=GAME_PREFIX, backend=BACKEND).__enter__()
        self.addCleanup(self.rig.close)
        self.scratch = tempfile.mkdtemp(prefix="tavrel-container-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.bus, self.address = start_bus(self.scratch)
        self.addCleanup(self.end_bus)
        self.steam, self.runtime = fake_steam(self.scratch)
        self.cwd = tempfile.mkdtemp(prefix="tavrel-launcher-cwd-")
        self.addCleanup(lambda: os.rmdir(self.cwd))

    def end_bus(self):
        self.bus.terminate()
        self.bus.wait()
        self.bus.stdout.close()

    def caller_env(self, **extra):
        """A user's shell on the game's display, on the session bus, with
        none of the game's variables and some Wine variables of its own, and
        no X tools on its PATH."""
        return launcher_env(self.rig.shell_env(**DECOYS, DBUS_SESSION_BUS_ADDRESS=self.address,
                                               **extra))

    def start_inside(self, command, env, name, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                     **options):
        process = subprocess.Popen(container_command(self.scratch, command, **options), env=env,
                                   stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL)
        program = Program(process, name)
        self.rig.programs.append(program)
        return program

    def wait_for_names(self, count):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        return wait_until(lambda: len(bus_names(env)) >= count and bus_names(env),
                          BUS_TIMEOUT, 0.1, "the launcher service's bus names")

    def steam_env(self, **extra):
        return container_env(self.rig.env, self.address,
                             **{"STEAM_COMPAT_CLIENT_INSTALL_PATH": self.steam, **extra})

    def run_launcher(self, *arguments, exe=None, **env):
        return subprocess.run(["bash", LAUNCHER, *arguments, exe or self.rig.hud_exe],
                              env=self.caller_env(**env), cwd=self.cwd, capture_output=True,
                              text=True, timeout=LAUNCHER_TIMEOUT)

    def attach_from_outside(self, game):
        """The game inside, ready and driving, its service on the bus; the
        launcher started from a terminal outside says it starts the HUD
        through that instance. Returns the launcher and the service's pid."""
        self.assertTrue(game.read_line(30).startswith("ready"))
        game.send("primary block")
        game.send(INPUTS[0])
        names = self.wait_for_names(2)
        instance = next(n for n in names if ".Instance" in n).split("=", 1)[1]
        process = subprocess.Popen(["sh", LAUNCHER, self.rig.hud_exe], env=self.caller_env(),
                                   cwd=self.cwd, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        launcher = Program(process, "launcher")
        self.rig.programs.append(launcher)
        line = launcher.read_line(LAUNCHER_TIMEOUT)
        self.assertIn("inside the game's container", line)
        self.assertIn(instance, line)
        return launcher, line, int(instance.rsplit(".Instance", 1)[1])

    def hud_of_service(self, launcher, service_pid):
        """The HUD's window once shown: its process the service's child, in
        the service's mount namespace, on the case's backend."""
        hud_window = wait_until(lambda: launcher.running() and self.rig.windows_titled(
            HUD_TITLE, visible_only=True), 30, 0.1, "the HUD window")[0]
        self.rig.hud_window = client_window(hud_window, self.rig.env)
        hud_pid = window_pid(self.rig.env["DISPLAY"], hud_window)
        self.rig.check_backend(hud_pid)
        self.assertEqual(parent_of(hud_pid), service_pid)
        self.assertEqual(os.readlink(f"/proc/{hud_pid}/ns/mnt"),
                         os.readlink(f"/proc/{service_pid}/ns/mnt"))
        return hud_pid


class ServiceAttach(ContainerCase):
    backends = (WINED3D, DXVK)

    def test_hud_starts_inside_through_the_launcher_service(self):
        backend = {} if BACKEND == DXVK else {"PROTON_USE_WINED3D": "1"}
        game = self.start_inside(service_command() + [INSIDE_WINE, self.rig.game_exe],
                                 self.steam_env(**backend), "game", stdin=subprocess.PIPE)
        launcher, line, service_pid = self.attach_from_outside(game)
        self.assertIn(quoted(os.path.join(self.runtime, "pressure-vessel", "bin",
                                          "steam-runtime-launch-client")), line)

        # The HUD is the service's child, in the game's mount namespace,
        # with the game's values, the container's own paths among them.
        hud_pid = self.hud_of_service(launcher, service_pid)
        self.assertNotEqual(os.readlink(f"/proc/{hud_pid}/ns/mnt"),
                            os.readlink("/proc/self/ns/mnt"))
        game_pid = window_pid(self.rig.env["DISPLAY"], self.rig.windows_titled(GAME_TITLE)[0])
        self.assertEqual(parent_of(game_pid), service_pid)
        hud_env = environ_of(hud_pid)
        game_env = environ_of(game_pid)
        for variable, value in (("WINEPREFIX", GAME_PREFIX), ("XAUTHORITY", INSIDE_XAUTHORITY),
                                ("LD_LIBRARY_PATH", INSIDE_LIBRARIES)):
            self.assertEqual(hud_env.get(variable), value, variable)
        self.assertEqual(hud_env.get("WINELOADER"), game_env["WINELOADER"])
        for variable in DECOYS:
            self.assertNotEqual(hud_env.get(variable), DECOYS[variable], variable)
        expected = DXVK_SETTINGS if BACKEND == DXVK else WINED3D_SETTINGS
        for variable, value in expected.items():
            self.assertEqual(hud_env.get(variable), value, variable)
        absent = WINED3D_SETTINGS if BACKEND == DXVK else DXVK_SETTINGS
        for variable in absent:
            self.assertNotIn(variable, hud_env)

        self.rig.wait_picture(hp.picture_faults(self.rig, hp.sample_of(INPUTS[1])),
                              SHOWS_WITHIN)
        assert_above_the_game(self)
        self.rig.close_hud()
        self.assertEqual(launcher.wait_exit(EXIT_AFTER_CLOSE), 0)
        self.assertEqual(os.listdir(self.cwd), [])


class DesktopInContainer(ContainerCase):
    def test_no_hud_outside_the_games_desktop_in_the_container(self):
        """A game in a named Wine desktop inside the container: a HUD started
        through the service would be outside that desktop and show zeros,
        so none starts, and one line names the desktop."""
        game = self.start_inside(service_command() + [
            INSIDE_WINE, "explorer", "/desktop=" + DESKTOP, self.rig.game_exe],
            self.steam_env(PROTON_USE_WINED3D="1"), "game", stdin=subprocess.PIPE)
        self.assertTrue(game.read_line(30).startswith("ready"))
        self.wait_for_names(2)
        done = self.run_launcher()
        self.assertEqual(done.returncode, 1, done.stderr)
        lines = done.stderr.splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("in Wine's virtual desktop rally (explorer /desktop=%s), which a HUD "
                      "started from here into the Steam Linux Runtime container cannot join: "
                      "starting none" % DESKTOP, lines[0])
        self.assertEqual(self.rig.windows_titled(HUD_TITLE), [])
        game.send("quit")


class RealServiceAttach(ContainerCase):
    """Steam's real launcher service, launch client and interface (see
    test_steam_service.py) in place of the fakes: the game runs inside under
    the interface as Proton runs it, with tavrel-hud-service.sh as the
    service, the launcher finds the service through the real client and
    starts the HUD through it, and the game's status comes out."""

    backends = (WINED3D, DXVK)
    # The game's command ends with this after the stand-in game quits (0).
    STATUS = 9

    def setUp(self):
        steam_tools.require_tools(self)
        super().setUp()
        # Where the container sees them: /tmp; the client where the
        # launcher looks for it, in the runtime of the fake Steam library.
        self.tools = os.path.join(self.scratch, "steam tools")
        shutil.copytree(steam_tools.TOOLS, self.tools)
        client = os.path.join(self.runtime, "pressure-vessel", "bin",
                              "steam-runtime-launch-client")
        shutil.copyfile(steam_tools.CLIENT, client)

    def test_hud_starts_through_the_real_service(self):
        backend = {} if BACKEND == DXVK else {"PROTON_USE_WINED3D": "1"}
        env = self.steam_env(STEAM_COMPAT_LAUNCHER_SERVICE="proton",
                             SRT_LAUNCHER_SERVICE=steam_tools.SERVICE_FILE,
                             PATH=self.tools + ":" + INSIDE_BIN + ":/usr/bin:/bin", **backend)
        game_command = ["sh", "-c", '"$@"; exit %d' % self.STATUS, "sh", INSIDE_WINE,
                        self.rig.game_exe]
        game = self.start_inside([os.path.join(self.tools, "steam-runtime-launcher-interface-0"),
                                  "proton", *game_command], env, "game", stdin=subprocess.PIPE)
        launcher, _, service_pid = self.attach_from_outside(game)

        # The HUD is the real service's child, in the game's mount namespace.
        with open(f"/proc/{service_pid}/comm") as comm:
            self.assertEqual(comm.read().strip(), "steam-runtime-launcher-service"[:15])
        self.hud_of_service(launcher, service_pid)
        self.rig.wait_picture(hp.picture_faults(self.rig, hp.sample_of(INPUTS[1])),
                              SHOWS_WITHIN)
        self.rig.close_hud()
        self.assertEqual(launcher.wait_exit(EXIT_AFTER_CLOSE), 0)

        game.send("quit")
        self.assertEqual(game.wait_exit(EXIT_AFTER_CLOSE), self.STATUS)


# Decoys for the game inside: a sleeping process in the container,
# shown by a window with the game's title; inside, "wine" is a recorder
# that writes down what it was started with.

RECORDER = """#!/bin/sh
{ cat /proc/$$/environ; } > "$RECORD_TO.environ"
printf '%s\\n' "$PPID" "$(readlink /proc/$$/ns/mnt)" "$@" > "$RECORD_TO.arguments"
"""


class Containers(ContainerCase):
    locks = (PID_SANDBOXES,)

    def setUp(self):
        super().setUp()
        self.record = os.path.join(self.scratch, "hud")
        recorder_bin = os.path.join(self.scratch, "recorder bin")
        os.makedirs(recorder_bin)
        with open(os.path.join(recorder_bin, "wine"), "w") as recorder:
            recorder.write(RECORDER)
        os.chmod(os.path.join(recorder_bin, "wine"), 0o755)
        self.recorder_bin = recorder_bin
        self.hidden = os.path.join(BUILD_DIR, "launcher hidden folder")
        os.makedirs(self.hidden, exist_ok=True)
        self.hidden_exe = os.path.join(self.hidden, "TavrelHud.exe")
        shutil.copyfile(self.rig.hud_exe, self.hidden_exe)
        self.addCleanup(shutil.rmtree, self.hidden, True)

    def decoy(self, env, service=None, flatpak=None):
        """A sleeping game inside, under a launcher service unless service
        is False; its window, and its process as this system numbers it."""
        command = ["sleep", "600"]
        if service is not None:
            command = service_command(service) + command
        env = dict(env, PATH=INSIDE_BIN + ":/usr/bin:/bin", RECORD_TO=self.record)
        program = self.start_inside(command, env, "decoy", hidden=[self.hidden],
                                    flatpak=flatpak)
        sleeper = wait_until(lambda: self.find_sleeper(program.process.pid), 10, 0.05,
                             "the decoy's process")
        inner = sleeper
        if flatpak:
            with open(f"/proc/{sleeper}/status") as status:
                inner = int(next(line for line in status
                                 if line.startswith("NSpid:")).split()[-1])
        fake_window(self.rig, inner)
        return sleeper, inner

    def find_sleeper(self, root):
        for pid in self.descendants(root):
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if cmdline.read().split(b"\0")[0] == b"sleep":
                    return pid
        return None

    def descendants(self, pid):
        found = []
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/children") as children:
                    for child in map(int, children.read().split()):
                        found += [child] + self.descendants(child)
            except FileNotFoundError:
                pass
        return found

    def recorded(self):
        with open(self.record + ".environ", "rb") as recorded:
            entries = recorded.read().split(b"\0")
        env = dict(e.decode().split("=", 1) for e in entries if b"=" in e)
        with open(self.record + ".arguments") as recorded:
            parent, namespace, *arguments = recorded.read().splitlines()
        return env, int(parent), namespace, arguments

    def fresh(self):
        self.rig.end_programs()
        for ending in (".environ", ".arguments"):
            if os.path.exists(self.record + ending):
                os.unlink(self.record + ending)

    def start_inside(self, command, env, name, stdin=subprocess.DEVNULL, **options):
        return super().start_inside(command, env, name, stdin, subprocess.DEVNULL,
                                    wine=os.path.join(self.recorder_bin, "wine"), **options)

    def test_through_the_service_the_settings_follow_protons_backend(self):
        # (case, game's environment, caller's, expected in the HUD's (None:
        #  absent))
        rows = (
            ("DXVK, Proton's default; the game's DXVK_CONFIG kept",
             {"DXVK_CONFIG": "d3d9.presentInterval = 1"}, {},
             {**DXVK_SETTINGS, "DXVK_CONFIG":
              "d3d9.presentInterval = 1;dxvk.numCompilerThreads = 1", "WINE_D3D_CONFIG": None}),
            ("PROTON_USE_WINED3D=1: Wine's own",
             {"PROTON_USE_WINED3D": "1", "WINE_D3D_CONFIG": "renderer=vulkan"}, {},
             {"WINE_D3D_CONFIG": "renderer=vulkan,csmt=0", "DXVK_CONFIG": None,
              "DXVK_STATE_CACHE": None}),
            ("TAVREL_KEEP_WINE_DEFAULTS=1 adds nothing", {}, {"TAVREL_KEEP_WINE_DEFAULTS": "1"},
             {"WINE_D3D_CONFIG": None, "DXVK_CONFIG": None, "DXVK_STATE_CACHE": None}),
        )
        for name, game_env, caller, expected in rows:
            with self.subTest(case=name):
                self.fresh()
                sleeper, _ = self.decoy(self.steam_env(**game_env), service=APP_ID)
                self.wait_for_names(2)
                done = self.run_launcher(**caller)
                self.assertEqual(done.returncode, 0, done.stderr)
                env, parent, namespace, arguments = self.recorded()
                self.assertEqual(arguments, [self.rig.hud_exe])
                self.assertEqual(parent, parent_of(sleeper))
                self.assertEqual(namespace, os.readlink(f"/proc/{sleeper}/ns/mnt"))
                self.assertEqual(env["WINELOADER"], INSIDE_WINE)
                self.assertEqual(env["PWD"], os.path.dirname(self.rig.hud_exe))
                for variable, value in expected.items():
                    self.assertEqual(env.get(variable), value, variable)
                for variable in DECOYS:
                    self.assertNotEqual(env.get(variable), DECOYS[variable], variable)
                self.assertEqual(os.listdir(self.cwd), [])

    def test_the_instance_of_the_games_own_service(self):
        # Services of other copies, one started before the game's own and
        # holding the app's name, one after; the game's own service has its
        # instance name only.
        others = [self.start_inside(service_command() + ["sleep", "600"],
                                    self.steam_env(RECORD_TO=self.record + "-other"), "other")]
        self.wait_for_names(2)
        sleeper, _ = self.decoy(self.steam_env(), service=APP_ID)
        self.wait_for_names(3)
        others.append(self.start_inside(service_command() + ["sleep", "600"],
                                        self.steam_env(RECORD_TO=self.record + "-other"),
                                        "other"))
        names = self.wait_for_names(4)
        done = self.run_launcher()
        self.assertEqual(done.returncode, 0, done.stderr)
        _, parent, _, _ = self.recorded()
        self.assertEqual(parent, parent_of(sleeper))
        self.assertIn(".Instance%d" % parent, done.stdout)
        self.assertEqual(len([n for n in names if ".Instance" in n]), 3, names)
        self.assertFalse(os.path.exists(self.record + "-other.arguments"))
        self.assertTrue(all(other.running() for other in others))

    def test_umu_through_its_runtime(self):
        # umu names the app by a hash of its prefix, and its runtime by
        # STEAM_COMPAT_TOOL_PATHS, not by a Steam library.
        app = hashlib.md5(GAME_PREFIX.encode()).hexdigest()
        sleeper, _ = self.decoy(container_env(
            self.rig.env, self.address, STEAM_COMPAT_APP_ID=app, SteamAppId="0",
            UMU_ID="umu-0", STEAM_COMPAT_TOOL_PATHS="/nonexistent/proton:" + self.runtime),
            service=app)
        self.wait_for_names(2)
        done = self.run_launcher()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("com.steampowered.App" + app, done.stdout)
        _, parent, _, arguments = self.recorded()
        self.assertEqual(parent, parent_of(sleeper))
        self.assertEqual(arguments, [self.rig.hud_exe])

    def test_under_gamescope_the_hud_goes_on_its_first_display(self):
        # gamescope's atoms on the roots of two displays: the game's is its
        # second Xwayland server, the other display its first, where the HUD
        # has to go (tests/gamescope runs the real gamescope).
        first = Rig(BUILD_DIR, prefix=GAME_PREFIX)
        first._start_xvfb()
        self.addCleanup(lambda: (first.xvfb.terminate(), first.xvfb.wait()))
        for env, server in ((self.rig.env, 1), (first.env, 0)):
            # A client that stays, or Xvfb resets once its last client has
            # gone, and its root's properties with it.
            keeper = subprocess.Popen(["xprop", "-root", "-spy", "GAMESCOPE_PID"], env=env,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.addCleanup(lambda k=keeper: (k.kill(), k.wait(), k.stdout.close()))
            keeper.stdout.readline()  # the property as it is: connected
            set_gamescope_atoms(env, server)
        sleeper, _ = self.decoy(self.steam_env(GAMESCOPE_WAYLAND_DISPLAY="gamescope-0"),
                                service=APP_ID)
        self.wait_for_names(2)
        done = self.run_launcher()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("the game runs under gamescope: the HUD goes on its first display, "
                      + first.env["DISPLAY"], done.stdout)
        env, parent, _, _ = self.recorded()
        self.assertEqual(parent, parent_of(sleeper))
        self.assertEqual(env["DISPLAY"], first.env["DISPLAY"])

    def test_what_is_left_to_do_ends_with_1(self):
        odd_folder = os.path.join(self.scratch, "odd 'folder' $HOME")
        os.makedirs(odd_folder)
        odd_exe = os.path.join(odd_folder, "TavrelHud.exe")
        shutil.copyfile(self.rig.hud_exe, odd_exe)
        umu = {"UMU_ID": "umu-0", "STEAM_COMPAT_APP_ID": "abc123"}
        bottle = os.path.join(self.scratch, "bottles", "rally-bottle")
        os.makedirs(bottle)
        with open(os.path.join(bottle, "bottle.yml"), "w") as config:
            config.write("Arch: win64\nName: Rally Bottle\nRunner: soda-7.0-9\n")
        bottles = {"container": "flatpak", "FLATPAK_ID": "com.usebottles.bottles",
                   "WINEPREFIX": bottle, "WINELOADER": None, "STEAM_COMPAT_APP_ID": None,
                   "SteamAppId": None, "PRESSURE_VESSEL_RUNTIME": None}
        exe = self.rig.hud_exe
        # (case, game's environment, service's app id or None, launcher's
        #  arguments, HUD, parts of the message in order)
        rows = (
            ("Steam, no service", {}, None, [], exe,
             ["Steam Linux Runtime container", "no launcher service for app " + APP_ID,
              "\n  STEAM_COMPAT_LAUNCHER_SERVICE=proton %command%\n",
              "\n  PROTON_REMOTE_DEBUG_CMD=%s %%command%%\n" % exe,
              "protontricks-launch --appid %s %s" % (APP_ID, quoted(exe))]),
            ("Steam, no launch client", {"STEAM_COMPAT_CLIENT_INSTALL_PATH": "/nonexistent"},
             APP_ID, [], exe,
             ["no steam-runtime-launch-client was found", "STEAM_COMPAT_LAUNCHER_SERVICE=proton"]),
            ("Steam, a HUD at an odd path", {}, None, [], odd_exe,
             ["PROTON_REMOTE_DEBUG_CMD="]),
            ("umu, no service", umu, None, [], exe,
             ["no launcher service for app abc123", "\n  UMU_CONTAINER_NSENTER=1\n",
              "\n  PROTON_REMOTE_DEBUG_CMD=%s\n" % exe]),
            ("the HUD not to be seen inside", {}, APP_ID, [], self.hidden_exe,
             ["not to be seen inside the game's container", "home folder",
              "PRESSURE_VESSEL_FILESYSTEMS_RW="]),
            ("Bottles' Flatpak", bottles, None, [], exe,
             ["bottle Rally Bottle of Bottles' Flatpak",
              "flatpak run --command=bottles-cli com.usebottles.bottles run -b Rally\\ Bottle "
              "-e " + quoted(exe)]),
            ("Flatpak Steam", dict(bottles, FLATPAK_ID="com.valvesoftware.Steam"), None, [], exe,
             ["Flatpak Steam", "PROTON_REMOTE_DEBUG_CMD=%s %%command%%" % exe]),
            # A HUD Proton starts there would be no overlay of gamescope's.
            ("Flatpak Steam under gamescope", dict(
                bottles, FLATPAK_ID="com.valvesoftware.Steam",
                GAMESCOPE_WAYLAND_DISPLAY="gamescope-0"), None, [], exe,
             ["in Flatpak Steam under gamescope, where the HUD cannot be served"]),
        )
        for name, game_env, service, arguments, hud, says in rows:
            with self.subTest(case=name):
                self.fresh()
                flatpak = game_env.get("FLATPAK_ID")
                sleeper, inner = self.decoy(self.steam_env(**game_env), service=service,
                                            flatpak=flatpak)
                if service:
                    self.wait_for_names(2)
                done = self.run_launcher(*arguments, exe=hud)
                self.assertEqual(done.returncode, 1, done.stderr)
                at = 0
                for part in says:
                    found = done.stderr.find(part, at)
                    self.assertGreaterEqual(found, 0, "%r after %d in:\n%s" % (
                        part, at, done.stderr))
                    at = found + len(part)
                if flatpak:
                    self.assertIn("names process %d of a sandbox's own PID namespace; here it "
                                  "is process %d" % (inner, sleeper), done.stdout)
                self.assertFalse(os.path.exists(self.record + ".arguments"))
                if name == "Steam, a HUD at an odd path":
                    self.assertEqual(self.debug_command(done.stderr), [odd_exe])
                self.assertEqual(os.listdir(self.cwd), [])

    def debug_command(self, message):
        """What Proton would run for the printed PROTON_REMOTE_DEBUG_CMD: the
        launch option read by a shell, then split by shlex as Proton does."""
        option = next(line.strip() for line in message.splitlines()
                      if line.strip().startswith("PROTON_REMOTE_DEBUG_CMD="))
        value = subprocess.run(["sh", "-c", option.replace(" %command%", "") +
                                ' sh -c \'printf %s "$PROTON_REMOTE_DEBUG_CMD"\''],
                               capture_output=True, text=True, check=True).stdout
        return shlex.split(value)

    def test_the_read_check_runs_where_the_hud_will(self):
        # The open of the game's memory is refused inside the container (as
        # it is for the HUD, a child of the launcher service, under Yama),
        # or out here alone (as it may not be inside: from out here the
        # owner of the container's user namespace may pass Yama's check).
        skip_without_namespaces(self)
        refuse_out_here = ["sh", "-c", 'mount --bind "$1" "$2" && shift 2 && exec "$@"', "sh",
                           WRITE_ONLY]
        # (case, refused inside, refused out here, warned)
        rows = (
            ("allowed", False, False, False),
            ("refused inside", True, False, True),
            ("refused out here alone", False, True, False),
        )
        for name, inside, out_here, warned in rows:
            with self.subTest(case=name):
                self.fresh()
                sleeper, _ = self.decoy(self.steam_env(), service=APP_ID)
                self.wait_for_names(2)
                memory = "/proc/%d/mem" % sleeper
                if inside:
                    bind_in_namespace_of(sleeper, WRITE_ONLY, memory)
                wrapper = [*PRIVATE_NAMESPACE, *refuse_out_here, memory] if out_here else []
                done = subprocess.run([*wrapper, "bash", LAUNCHER, self.rig.hud_exe],
                                      env=self.caller_env(), cwd=self.cwd, capture_output=True,
                                      text=True, timeout=LAUNCHER_TIMEOUT)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn("inside the game's container", done.stdout)
                _, parent, _, arguments = self.recorded()
                self.assertEqual((parent, arguments), (parent_of(sleeper), [self.rig.hud_exe]))
                errors = without_early_end(done.stderr)
                if not warned:
                    self.assertEqual(errors, "")
                    continue
                self.assertEqual(errors.count("\n"), 1, errors)
                self.assertIn("the kernel does not let the HUD read the game's memory (opening "
                              "%s was refused; " % memory, errors)

    def test_bottles_command_run_when_asked(self):
        bottle = os.path.join(self.scratch, "bottles", "Rally")
        os.makedirs(bottle)
        fake_bin = os.path.join(self.scratch, "fake bin")
        os.makedirs(fake_bin)
        with open(os.path.join(fake_bin, "flatpak"), "w") as flatpak:
            flatpak.write('#!/bin/sh\nprintf "%%s\\n" "$@" > %s\n' % shlex.quote(
                self.record + ".flatpak"))
        os.chmod(os.path.join(fake_bin, "flatpak"), 0o755)
        self.decoy(dict(self.rig.env, container="flatpak", WINEPREFIX=bottle,
                        FLATPAK_ID="com.usebottles.bottles"), flatpak="com.usebottles.bottles")
        done = self.run_launcher("--run", PATH=fake_bin + ":" + os.environ["PATH"])
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.record + ".flatpak") as recorded:
            self.assertEqual(recorded.read().splitlines(),
                             ["run", "--command=bottles-cli", "com.usebottles.bottles", "run",
                              "-b", "Rally", "-e", self.rig.hud_exe])


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    cases.main()
