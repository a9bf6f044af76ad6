"""The launcher's gathering on odd input, against real processes and files
made for the case (no display, no Wine): an environment with odd bytes, a
process that has ended, an unreadable libraryfolders.vdf, the places the
launch client is looked for, the HUD's default places; and the entry
without a python3.

Run from the top of the tree: python3 -m pytest tests/launcher/unit/test_gathering.py
(pytest.ini beside it puts the launcher's folder on the path)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from tavrelhud import decide, facts
from tavrelhud.records import Facts, HudFile, Options

# The folder the launcher's package was found in.
LAUNCHER_DIR = os.path.dirname(os.path.dirname(os.path.abspath(decide.__file__)))

ENTRY = os.path.abspath(os.path.join(LAUNCHER_DIR, "tavrel-hud-linux.sh"))
LIST_PLACE = "pressure-vessel/bin/steam-runtime-launch-client"


def ended_process():
    process = subprocess.Popen(["true"])
    process.wait()
    return process.pid


def sleeper(env, cwd=None):
    """A process with this environment, once the kernel shows it: Popen
    returns as the exec begins, when /proc may still show none."""
    process = subprocess.Popen(["sleep", "30"], env=env, cwd=cwd)
    while not facts.environ_entries(process.pid):
        time.sleep(0.001)
    return process


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tavrel gathering ")
        self.addCleanup(shutil.rmtree, self.folder)

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def make(self, *parts, data=b""):
        path = self.path(*parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as made:
            made.write(data)
        return path


class GameProcess(Folder):
    def facts(self):
        return Facts(Options(), {}, ENTRY, HudFile(self.make("TavrelHud.exe")))

    def test_an_environment_with_odd_bytes_is_kept_byte_for_byte(self):
        odd = b"/g/\xff\xfe pfx \x01"
        env = {b"WINEPREFIX": odd, b"1BAD": b"x", b"A-B": b"y", b"HOME": b"/home/ana"}
        process = sleeper(env)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        game = facts.game(self.facts(), process.pid)
        self.assertTrue(game.exists)
        self.assertEqual(game.entries, 4)
        # Names no shell can hold are left out; values pass as they are.
        self.assertEqual(sorted(game.environ), ["HOME", "WINEPREFIX"])
        self.assertEqual(os.fsencode(game.environ["WINEPREFIX"]), odd)
        # As the HUD's Wine would get it.
        action = decide.decide_on_host(self.facts()._replace(
            host_wine=facts.host_wine("/bin/true", "/nonexistent", self.folder),
            memory=facts.memory(process.pid, ()), gamescope=facts.Gamescope()),
            game._replace(environ=dict(game.environ, WINELOADER="/bin/true")))
        self.assertEqual(os.fsencode(action.env["WINEPREFIX"]), odd)

    def test_a_process_that_has_ended(self):
        pid = ended_process()
        self.assertFalse(facts.game(self.facts(), pid).exists)
        self.assertIsNone(facts.start_time(pid))
        self.assertFalse(facts.runs_wine(pid))
        self.assertIsNone(facts.environ_entries(pid))
        self.assertEqual(facts.lineage(pid), (pid,))
        # Not there to be read: no warning of a refused read.
        self.assertFalse(facts.memory(pid, ()).refused)

    def test_this_process_as_a_game(self):
        game = facts.game(self.facts(), os.getpid())
        self.assertEqual(game.owner, os.getuid())
        self.assertEqual(game.exe, os.path.realpath(sys.executable))
        self.assertTrue(game.hud_visible)
        self.assertEqual(facts.lineage(os.getpid())[:2], (os.getpid(), os.getppid()))
        self.assertFalse(facts.memory(os.getpid(), ()).refused)

    def test_one_prefix_however_a_process_names_it(self):
        """A prefix is known by its folder: named absolutely, relatively to
        the process's folder, through a link, or as Wine's default under
        its home, one prefix is one (device, inode); another is another."""
        prefix = self.make("home", ".wine", "system.reg")[:-len("/system.reg")]
        os.symlink(prefix, self.path("linked"))
        other = self.make("other", "system.reg")[:-len("/system.reg")]
        rows = (
            ({"WINEPREFIX": prefix}, "/", True),
            ({"WINEPREFIX": "home/.wine"}, self.folder, True),
            ({"WINEPREFIX": self.path("linked")}, "/", True),
            ({"HOME": self.path("home")}, "/", True),
            ({"WINEPREFIX": "", "HOME": self.path("home")}, "/", True),
            ({"WINEPREFIX": other}, "/", False),
            ({"WINEPREFIX": self.path("none")}, "/", None),
        )
        folder = os.stat(prefix)
        for env, cwd, same in rows:
            with self.subTest(env=env, cwd=cwd):
                process = sleeper(env, cwd)
                try:
                    found = facts.game(self.facts(), process.pid).prefix_id
                    huds = facts.prefix_id(process.pid, env, cwd)
                finally:
                    process.kill()
                    process.wait()
                self.assertEqual(found, huds)
                if same is None:
                    self.assertIsNone(found)
                else:
                    self.assertEqual(found == (folder.st_dev, folder.st_ino), same)
        self.assertIsNone(facts.prefix_id(ended_process(), None, "/"))


# Another launcher holding the start lock until told to let go.
HOLDER = """
import sys
from tavrelhud import facts
held = facts.hold_start_lock(int(sys.argv[1]), (7, 42), {"XDG_RUNTIME_DIR": sys.argv[2]}, 0)
print(held, flush=True)
if sys.stdin.readline() == "let go\\n":
    facts.release_start_lock()
    print("let go", flush=True)
    sys.stdin.readline()
"""


class StartLock(Folder):
    """One launcher at a time starts a HUD in a prefix."""

    def setUp(self):
        super().setUp()
        os.chmod(self.folder, 0o700)
        self.addCleanup(facts.release_start_lock)

    def holder(self, holds=True):
        process = subprocess.Popen([sys.executable, "-c", HOLDER, str(os.getuid()), self.folder],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                   env=dict(os.environ, PYTHONPATH=LAUNCHER_DIR))
        self.addCleanup(process.wait)
        self.addCleanup(process.stdin.close)
        self.assertEqual(process.stdout.readline(), "%s\n" % holds)
        return process

    def hold(self, seconds=0, prefix=(7, 42), folder=None):
        return facts.hold_start_lock(os.getuid(), prefix,
                                     {"XDG_RUNTIME_DIR": folder or self.folder}, seconds)

    def test_held_by_one_launcher_at_a_time(self):
        other = self.holder()
        started = time.monotonic()
        self.assertFalse(self.hold(0.3))
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        self.assertTrue(self.hold(prefix=(7, 43)))  # another prefix's
        facts.release_start_lock()
        # Let go of (its process ends): the waiting launcher takes it.
        waiting = time.monotonic()
        other.stdin.close()
        self.assertTrue(self.hold(10))
        self.assertLess(time.monotonic() - waiting, 5)
        lock = self.path("tavrel-hud-%d-7-42.lock" % os.getuid())
        self.assertTrue(os.path.exists(lock))
        facts.release_start_lock()
        self.assertFalse(os.path.exists(lock))

    def test_a_holder_that_lets_go_removes_its_file_and_one_launcher_follows(self):
        """The waiting launcher's lock, taken on the file the holder removed,
        is taken anew on the path's file: a third launcher cannot have it."""
        other = self.holder()
        waiting = []
        thread = threading.Thread(target=lambda: waiting.append(self.hold(10)))
        thread.start()
        time.sleep(0.2)
        other.stdin.write("let go\n")
        other.stdin.flush()
        self.assertEqual(other.stdout.readline(), "let go\n")
        thread.join(10)
        self.assertEqual(waiting, [True])
        self.holder(holds=False)

    def test_where_it_cannot_be_had(self):
        open_folder = self.path("open")
        os.makedirs(open_folder, 0o755)
        os.chmod(open_folder, 0o755)
        self.assertFalse(facts.hold_start_lock(os.getuid(), None, {}))
        # A runtime folder others may write to: /tmp's file instead.
        in_tmp = "/tmp/tavrel-hud-%d-7-42.lock" % os.getuid()
        self.addCleanup(lambda: os.path.exists(in_tmp) and os.remove(in_tmp))
        for folder in (open_folder, self.path("none")):
            self.assertTrue(self.hold(folder=folder))
            self.assertTrue(os.path.exists(in_tmp))
            facts.release_start_lock()
            self.assertFalse(os.path.exists(in_tmp))
        self.assertEqual(os.listdir(open_folder), [])
        if os.getuid() == 0:
            theirs = self.make("tavrel-hud-0-7-44.lock")
            os.chown(theirs, 12345, 12345)
            self.assertFalse(self.hold(prefix=(7, 44)))


class LaunchClientPlaces(Folder):
    def test_the_places_in_order(self):
        libraries = {"/s": ["/s", "/lib two"]}
        places = facts.client_places(
            {"STEAM_COMPAT_TOOL_PATHS": "/tools/proton:/tools/sniper",
             "STEAM_COMPAT_LIBRARY_PATHS": "/lib a:/lib b/steamapps",
             "STEAM_COMPAT_CLIENT_INSTALL_PATH": "/s", "HOME": "/home/game"},
            "/home/caller", lambda steam: libraries.get(steam, []),
            ["/rt/pressure-vessel/bin/pv-adverb", "/usr/bin/sleep"], "/usr/bin/srlc")
        sniper = "/common/SteamLinuxRuntime_sniper/" + LIST_PLACE
        expected = ["/tools/proton/" + LIST_PLACE, "/tools/sniper/" + LIST_PLACE,
                    "/lib a/steamapps" + sniper, "/lib b/steamapps" + sniper,
                    # The Steam folder, and its libraries, itself among them.
                    "/s/steamapps" + sniper, "/s/steamapps" + sniper,
                    "/lib two/steamapps" + sniper,
                    "/home/game/.local/share/Steam/steamapps" + sniper,
                    "/home/game/.steam/steam/steamapps" + sniper,
                    "/rt/pressure-vessel/bin/steam-runtime-launch-client",
                    "/usr/bin/steam-runtime-launch-client", "/usr/bin/srlc"]
        found = [place for place in places if "SteamLinuxRuntime_" not in place
                 or "_sniper/" in place]
        self.assertEqual(found, expected)
        # Each library is looked in for each runtime.
        self.assertEqual(len(places), len(expected) + 2 * 7)

    def test_the_callers_home_when_the_game_names_none(self):
        places = facts.client_places({}, "/home/caller", lambda steam: [], [], None)
        self.assertEqual(places[0], "/home/caller/.local/share/Steam/steamapps/common/"
                         "SteamLinuxRuntime_sniper/" + LIST_PLACE)

    def test_library_folders_read_or_none(self):
        steam = self.path("steam")
        self.make("steam", "steamapps", "libraryfolders.vdf", data=(
            b'"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"/a lib"\n\t\t"label"\t\t""\n'
            b'\t}\n\t"1"\n\t{\n\t\t"path"\t\t"/b"\n\t}\n}\n'))
        self.assertEqual(facts.library_folders(steam), ["/a lib", "/b"])
        # An unreadable one (here a folder by that name), and none at all.
        os.makedirs(self.path("odd", "steamapps", "libraryfolders.vdf"))
        self.assertEqual(facts.library_folders(self.path("odd")), [])
        self.assertEqual(facts.library_folders(self.path("none")), [])


class HostWineFacts(Folder):
    def test_what_says_dxvk(self):
        # (situation, files in the prefix and beside the HUD, registry or
        #  None, expected (registry native, the first DLL DXVK's))
        dxvk, wined3d = b"MZ ... DXVK ...", b"MZ ... wine builtin"
        rows = (
            ("none", {}, None, (False, None)),
            ("DXVK beside the HUD over Wine's in the prefix",
             {"hud/d3d9.dll": dxvk, "pfx/drive_c/windows/syswow64/d3d9.dll": wined3d}, None,
             (False, True)),
            ("syswow64 before system32", {"pfx/drive_c/windows/syswow64/d3d9.dll": wined3d,
                                          "pfx/drive_c/windows/system32/d3d9.dll": dxvk},
             '"d3d9"="native,builtin"', (True, False)),
            ("the registry's case is Wine's, any", {}, '"D3D9"="Native"', (True, None)),
            ("another DLL native", {}, '"d3d11"="native"', (False, None)),
        )
        for name, files, registry, expected in rows:
            with self.subTest(situation=name):
                shutil.rmtree(self.folder)
                os.makedirs(self.path("hud"))
                for path, data in files.items():
                    self.make(path, data=data)
                if registry is not None:
                    self.make("pfx", "user.reg", data=(
                        "[Software\\\\Wine\\\\DllOverrides]\n%s\n" % registry).encode())
                found = facts.host_wine("/bin/true", self.path("pfx"), self.path("hud"))
                self.assertEqual((found.registry_d3d9_native, found.dll_is_dxvk), expected)
                self.assertTrue(found.wine_runs_here)
        self.assertFalse(facts.host_wine(self.path("no wine"), "/x", "/y").wine_runs_here)


class HudPlaces(Folder):
    def test_the_huds_file(self):
        entry = self.make("zip", "tavrel-hud-linux.sh")
        rows = (
            ("beside the entry", ["zip/TavrelHud.exe", "build/windows-x86/TavrelHud.exe"],
             None, "zip/TavrelHud.exe"),
            ("the build's, from the tree", ["build/windows-x86/TavrelHud.exe"], None,
             "build/windows-x86/TavrelHud.exe"),
            ("none", [], None, None),
            ("given, relative to the current folder", ["mine/Hud.exe"], "mine/Hud.exe",
             "mine/Hud.exe"),
            ("given, missing", ["zip/TavrelHud.exe"], "gone/TavrelHud.exe", None),
        )
        for name, files, given, expected in rows:
            with self.subTest(situation=name):
                for made in ("zip/TavrelHud.exe", "build", "mine"):
                    path = self.path(made)
                    if os.path.isdir(path):
                        shutil.rmtree(path)
                    elif os.path.exists(path):
                        os.unlink(path)
                for path in files:
                    self.make(path)
                previous = os.getcwd()
                os.chdir(self.folder)
                try:
                    found = facts.hud_file(given, entry)
                finally:
                    os.chdir(previous)
                self.assertEqual(found.given, given)
                if expected is None:
                    self.assertIsNone(found.path)
                else:
                    self.assertEqual(os.path.realpath(found.path),
                                     os.path.realpath(self.path(expected)))
                    self.assertTrue(os.path.isabs(found.path))

    def test_no_display(self):
        self.assertIn("DISPLAY is not set", facts.display_problem({}))
        gone = facts.display_problem({"DISPLAY": ":65000"})
        self.assertIn(":65000", gone)


class GamescopeSockets(unittest.TestCase):
    """The X sockets asked for gamescope's first display: the game's
    display's neighbours first, other servers after; what is not an X
    socket never."""

    def test_nearest_first(self):
        sockets = ["X0", "X1", "X7", "X8", "X10", "X100", "X11-lock", "Xfoo", ".X9-lock"]
        rows = (
            (":9", [8, 10, 7, 1, 0, 100]),
            (":9.0", [8, 10, 7, 1, 0, 100]),
            ("unix:1", [1, 0, 7, 8, 10, 100]),
            ("", [0, 1, 7, 8, 10, 100]),
        )
        for name, expected in rows:
            with self.subTest(display=name):
                self.assertEqual(facts.nearest_first(sockets, name), expected)


class CharacterType(unittest.TestCase):
    def test_whether_the_locale_given_is_an_installed_utf8_one(self):
        # (the locale variables, whether a path that is not ASCII reads)
        rows = (
            ({}, False),
            ({"LC_ALL": "POSIX"}, False),
            ({"LC_ALL": "C.UTF-8", "LANG": "POSIX"}, True),
            ({"LC_CTYPE": "C.UTF-8"}, True),
            ({"LANG": "C.UTF-8", "LC_ALL": "C"}, False),
            ({"LANG": "xx_YY.UTF-8"}, False),  # not installed
        )
        for env, utf8 in rows:
            with self.subTest(env=env):
                self.assertEqual(facts.ctype_utf8(env), utf8)


class Entry(Folder):
    """The sh entry, with and without a python3 of its own to run."""

    def run_entry(self, words, path):
        env = {"PATH": path, "HOME": self.folder}
        return subprocess.run(["/bin/sh", ENTRY, *words], env=env, capture_output=True,
                              text=True, timeout=30)

    def test_without_python3(self):
        bare = self.path("bare bin")
        os.makedirs(bare)
        # (situation, words, status, standard output, part of the one line)
        rows = (
            ("a command: it runs as given",
             ["--hud", "/x/TavrelHud.exe", "/bin/sh", "-c", "echo ran; exit 5"], 5, "ran\n",
             "runs without the HUD"),
            ("after --", ["--", "/bin/sh", "-c", "exit 6", "-x"], 6, "", "runs without the HUD"),
            ("a terminal", ["--wait"], 1, "", "needs python3 3.9 or newer"),
            ("a terminal, the HUD named", ["/x/TavrelHud.exe"], 1, "", "apt install python3"),
        )
        for name, words, status, out, says in rows:
            with self.subTest(situation=name):
                done = self.run_entry(words, bare)
                self.assertEqual((done.returncode, done.stdout), (status, out), done.stderr)
                self.assertEqual(done.stderr.count("\n"), 1, done.stderr)
                self.assertIn(says, done.stderr)

    def test_with_python3_no_display(self):
        # The game's command runs with its status, and one line says why
        # there is no HUD; no traceback, whatever the game's PYTHONPATH.
        done = subprocess.run(["/bin/sh", ENTRY, "--hud", ENTRY, "/bin/sh", "-c", "exit 9"],
                              env={"PATH": os.environ["PATH"], "PYTHONPATH": self.folder},
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 9, done.stderr)
        self.assertEqual(done.stderr, decide.PREFIX + "DISPLAY is not set: run this on the "
                         "display the game is on\n")


# The launcher's flow with one of its parts made to fail, as a fault of its
# own would: in a python3 of its own, so that its forks and execs are its.
BROKEN_FLOW = """
import sys
from tavrelhud import decide, facts, flow


def broken(*arguments):
    raise RuntimeError("a fault of the launcher's own")


facts.display_problem = lambda env: None
setattr({part}, "{name}", broken)
sys.exit(flow.main(sys.argv))
"""


class OwnFaults(Folder):
    def test_a_fault_is_one_line_and_the_game_keeps_its_status(self):
        hud = self.make("TavrelHud.exe")
        game = ["/bin/sh", "-c", "echo game; exit 7"]
        # (situation, the part that fails, the launcher's words, status,
        #  standard output, the line)
        rows = (
            ("from a terminal", "decide", "decide", [hud], 1, "",
             "unexpected failure: RuntimeError: a fault of the launcher's own"),
            ("the HUD's side beside the game", "flow", "beside_game", ["--hud", hud, *game], 7,
             "game\n", "the HUD was not started: a fault of the launcher's own"),
            ("the wrapper before the game", "flow", "wrapper_facts", ["--hud", hud, *game], 7,
             "game\n", "the HUD was not started: a fault of the launcher's own"),
        )
        for name, part, function, words, status, out, says in rows:
            with self.subTest(situation=name):
                done = subprocess.run(
                    [sys.executable, "-c", BROKEN_FLOW.format(part=part, name=function),
                     ENTRY, *words], env={"PATH": os.environ["PATH"], "PYTHONPATH": LAUNCHER_DIR},
                    capture_output=True, text=True, timeout=30)
                self.assertEqual((done.returncode, done.stdout), (status, out), done.stderr)
                self.assertEqual(done.stderr, decide.PREFIX + says + "\n")


if __name__ == "__main__":
    unittest.main()
