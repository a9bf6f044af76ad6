"""The launcher in odd and broken worlds, end to end, no Wine: the real entry
and its Python program, copied beside a stand-in TavrelHud.exe, run as the
wrapper of a game's command and from a terminal. Each world is made of
fakes: a python3 on PATH without ctypes or one that fails at once, links to
the entry, closed or full standard streams, a copy of the launcher with a
file of its own missing or broken, and displays that take the connection
but never answer (a socket nobody reads, a stopped Xvfb).

As the wrapper, the game's command always runs with its standard input,
output, environment and status, and the launcher says at most one line. From a
terminal, each world ends with one line and a status that is not 0.

Run from the top of the tree:
    PYTHONPATH=testbed/python python3 tests/launcher/test_odd_worlds.py
"""

import ctypes
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import unittest

from hudsupport import cases
from hudsupport.hudrig import LAUNCHER, launcher_env, start_xvfb, wait_until

PREFIX = "tavrel-hud-linux: "
GAME_STATUS = 23
WAITING = 'waiting for a window titled "Pellmire Rally - DirectX9"'
# Bounds on what would otherwise hang: generous, they tell a hang from a
# slow machine.
STARTS_WITHIN = 10.0
SAID_WITHIN = 10.0
ENDS_WITHIN = 15.0
# The Python the fakes are made from: the system's own, whose standard
# library lies in one folder.
SYSTEM_PYTHON = "/usr/bin/python3"

GAME_SCRIPT = """#!/bin/sh
if [ -e /proc/$$/fd/1 ]; then out=open; else out=closed; fi
printf 'stdout %s, LC_CTYPE %s\\n' "$out" "${{LC_CTYPE-unset}}" > {record}
IFS= read -r line
printf 'the game read %s\\n' "$line" 2>/dev/null
exit {status}
"""

SHIM = """#!/bin/sh
echo "shim: no Python version is set for this folder" >&2
exit 127
"""


def write(path, text, mode=0o755):
    with open(path, "w") as out:
        out.write(text)
    os.chmod(path, mode)


def python_without_ctypes(folder):
    """A copy of the system's python3 beside its standard library, ctypes
    left out, as Debian's python3-minimal installs it; its bin folder."""
    stdlib = subprocess.run([SYSTEM_PYTHON, "-E", "-S", "-c",
                             "import sysconfig; print(sysconfig.get_path('stdlib'))"],
                            check=True, capture_output=True, text=True).stdout.strip()
    lib = os.path.join(folder, "lib", os.path.basename(stdlib))
    dynload = os.path.join(lib, "lib-dynload")
    os.makedirs(dynload)
    os.makedirs(os.path.join(folder, "bin"))
    shutil.copy(os.path.realpath(SYSTEM_PYTHON), os.path.join(folder, "bin", "python3"))
    for name in os.listdir(stdlib):
        if name not in ("ctypes", "lib-dynload"):
            os.symlink(os.path.join(stdlib, name), os.path.join(lib, name))
    for name in os.listdir(os.path.join(stdlib, "lib-dynload")):
        if not name.startswith("_ctypes"):
            os.symlink(os.path.join(stdlib, "lib-dynload", name), os.path.join(dynload, name))
    return os.path.join(folder, "bin")


def silent_socket(folder):
    """A display, :N, whose socket takes connections and never answers."""
    for number in range(4000, 4100):
        path = "/tmp/.X11-unix/X%d" % number
        if os.path.exists(path):
            continue
        listening = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listening.bind(path)
        listening.listen(64)
        return listening, path, ":%d" % number
    raise RuntimeError("no free display number for the silent socket")


class OddWorlds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="tavrel-odd-worlds-")
        cls.xvfb, cls.display = start_xvfb()
        # Held open: a server whose last client leaves resets, and clients
        # that come meanwhile wait for it, seconds on a busy machine.
        cls.libx11 = ctypes.CDLL("libX11.so.6")
        cls.libx11.XOpenDisplay.restype = ctypes.c_void_p
        cls.libx11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        cls.held = cls.libx11.XOpenDisplay(cls.display.encode())
        cls.stopped_xvfb, cls.stopped_display = start_xvfb(own_session=True)
        cls.stopped_xvfb.send_signal(signal.SIGSTOP)
        cls.silent, cls.silent_path, cls.silent_display = silent_socket(cls.scratch)
        cls.no_ctypes = python_without_ctypes(os.path.join(cls.scratch, "minimal"))
        cls.shim = os.path.join(cls.scratch, "shims")
        os.makedirs(cls.shim)
        write(os.path.join(cls.shim, "python3"), SHIM)
        cls.game = os.path.join(cls.scratch, "rally game")
        cls.record = os.path.join(cls.scratch, "game record")
        write(cls.game, GAME_SCRIPT.format(record="'%s'" % cls.record, status=GAME_STATUS))

    @classmethod
    def tearDownClass(cls):
        cls.libx11.XCloseDisplay(cls.held)
        cls.stopped_xvfb.send_signal(signal.SIGCONT)
        for xvfb in (cls.xvfb, cls.stopped_xvfb):
            xvfb.terminate()
            xvfb.wait()
        cls.silent.close()
        os.unlink(cls.silent_path)
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def copy_of_launcher(self, name, damage=None):
        """The launcher's folder copied, a stand-in TavrelHud.exe beside it;
        damage(folder) breaks the copy. The copy's entry."""
        folder = os.path.join(tempfile.mkdtemp(prefix=name + " ", dir=self.scratch), "TavrelHud")
        shutil.copytree(os.path.dirname(LAUNCHER), folder,
                        ignore=shutil.ignore_patterns("__pycache__"))
        write(os.path.join(folder, "TavrelHud.exe"), "MZ stand-in", 0o644)
        if damage:
            damage(folder)
        return os.path.join(folder, os.path.basename(LAUNCHER))

    def world(self, name):
        """(the entry, PATH's first folder or None, DISPLAY, the words before
        the launcher's own, the streams closed or full) of each world."""
        entry = self.copy_of_launcher(name)
        links = tempfile.mkdtemp(prefix=name + " links ", dir=self.scratch)

        def damaged(damage):
            return self.copy_of_launcher(name, damage)

        def remove(file):
            return lambda folder: os.unlink(os.path.join(folder, "tavrelhud", file))

        def raising(folder):
            with open(os.path.join(folder, "tavrelhud", "facts.py"), "a") as facts:
                facts.write("\n\ndef hud_file(given, entry):\n"
                            "    raise RuntimeError('a fault of its own')\n")

        if name == "chain of links":
            # ~/.local/bin/x -> ../share/x (relative) -> the unzipped folder's.
            os.makedirs(os.path.join(links, "share"))
            os.symlink(entry, os.path.join(links, "share", "tavrel-hud-linux.sh"))
            os.makedirs(os.path.join(links, "bin"))
            os.symlink("../share/tavrel-hud-linux.sh", os.path.join(links, "bin", "tavrel-hud"))
            entry = os.path.join(links, "bin", "tavrel-hud")
        worlds = {
            "chain of links": (entry, None, self.display, ()),
            "python3 without ctypes": (entry, self.no_ctypes, self.display, ()),
            "python3 that fails at once": (entry, self.shim, self.display, ()),
            "a socket that never answers": (entry, None, self.silent_display, ()),
            "a stopped Xvfb": (entry, None, self.stopped_display, ()),
            "the launcher's program missing": (damaged(remove("__main__.py")), None,
                                               self.display, ()),
            "a module of the launcher missing": (damaged(remove("flow.py")), None,
                                                 self.display, ()),
            "an unexpected exception before the game": (damaged(raising), None, self.display,
                                                        ()),
            "--hud ''": (entry, None, self.display, ("--hud", "")),
            "standard output closed": (entry, None, self.display, ()),
            "standard error closed, no HUD file": (entry, None, self.display,
                                                   ("--hud", "/nonexistent/TavrelHud.exe")),
            "standard error on a full device, no HUD file": (
                entry, None, self.display, ("--hud", "/nonexistent/TavrelHud.exe")),
        }
        return worlds[name]

    def ended(self, process, hang):
        """(its output, its errors) once it has ended; a hang fails the case."""
        try:
            return process.communicate(timeout=ENDS_WITHIN)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            self.fail(hang)

    def run_launcher(self, entry, path_first, display, words, closed, stderr):
        # The C locale, under which Python's start sets a LC_CTYPE of its
        # own, which the game is not to get.
        env = launcher_env(dict(os.environ, DISPLAY=display or "", LANG="C"))
        if display is None:
            del env["DISPLAY"]
        env.pop("LC_ALL", None)
        env.pop("LC_CTYPE", None)
        if path_first:
            env["PATH"] = path_first + ":" + env["PATH"]
        for variable in [name for name in env if name.startswith(("WINE", "DXVK_"))]:
            del env[variable]

        def close_streams():
            for stream in closed:
                os.close(stream)

        return subprocess.Popen([entry, *words], env=env, cwd=self.scratch,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr,
                                preexec_fn=close_streams)

    # (world, streams closed, standard error to /dev/full, part of the
    #  wrapper's one line or None for no line, part of the terminal's line
    #  or None for none to be read)
    ROWS = (
        # With the display and no game window, the HUD's side waits for one.
        ("chain of links", (), False, WAITING, 'no window titled "Pellmire Rally - DirectX9"'),
        ("python3 without ctypes", (), False, "ctypes", "ctypes"),
        ("python3 that fails at once", (), False, "does not run", "does not run"),
        ("a socket that never answers", (), False, "does not answer within 2 s",
         "does not answer within 2 s"),
        ("a stopped Xvfb", (), False, "does not answer within 2 s", "does not answer within 2 s"),
        ("the launcher's program missing", (), False, "missing or unreadable",
         "missing or unreadable"),
        ("a module of the launcher missing", (), False, "cannot be loaded", "cannot be loaded"),
        ("an unexpected exception before the game", (), False, "a fault of its own",
         "a fault of its own"),
        ("--hud ''", (), False, "empty path", "empty path"),
        ("standard output closed", (1,), False, WAITING, "no window titled"),
        ("standard error closed, no HUD file", (2,), False, None, None),
        ("standard error on a full device, no HUD file", (), True, None, None),
    )

    def test_as_the_wrapper_the_game_always_runs(self):
        for name, closed, full, says, _ in self.ROWS:
            with self.subTest(world=name):
                if os.path.exists(self.record):
                    os.unlink(self.record)
                entry, path_first, display, words = self.world(name)
                errors = os.path.join(os.path.dirname(os.path.dirname(entry)), "wrapper.err")
                with open("/dev/full" if full else errors, "wb") as stderr:
                    process = self.run_launcher(entry, path_first, display,
                                                [*words, self.game], closed, stderr)
                try:
                    started = wait_until(lambda: os.path.exists(self.record) or process.poll()
                                         is not None, STARTS_WITHIN, 0.05, "the game's start")
                    self.assertTrue(os.path.exists(self.record),
                                    "the game did not run (exit %s)" % process.poll())
                    self.assertTrue(started)

                    def lines():
                        if 2 in closed or full:
                            return []
                        with open(errors, "rb") as said:
                            return said.read().decode().splitlines()

                    if says:
                        wait_until(lambda: any(says in line for line in lines()), SAID_WITHIN,
                                   0.05, "the launcher's line")
                    out, _ = process.communicate(b"a line\n", timeout=ENDS_WITHIN)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                self.assertEqual(process.returncode, GAME_STATUS)
                with open(self.record) as record:
                    self.assertEqual(record.read(), "stdout %s, LC_CTYPE unset\n"
                                     % ("closed" if 1 in closed else "open"))
                self.assertEqual(out, b"" if 1 in closed else b"the game read a line\n")
                said = lines()
                self.assertLessEqual(len(said), 1, said)
                self.assertTrue(all(line.startswith(PREFIX) for line in said), said)
                if says:
                    self.assertIn(says, said[0])
                else:
                    self.assertEqual(said, [])

    def test_a_game_that_ends_at_once_still_hears_the_hud_sides_line(self):
        # A game's launcher that starts the real game and ends at once: the
        # HUD's side, however slow to decide (a display that does not
        # answer takes 2 s to be known), says its one line before the
        # wrapper ends, and the wrapper ends soon after.
        ends_at_once = ["sh", "-c", "exit %d" % GAME_STATUS]
        # (world, DISPLAY (None: unset), part of the one line, runs)
        rows = (
            ("a display without the game's window", self.display, WAITING, 20),
            ("no DISPLAY", None, "DISPLAY is not set", 20),
            ("a socket that never answers", self.silent_display, "does not answer within 2 s",
             2),
            ("a stopped Xvfb", self.stopped_display, "does not answer within 2 s", 2),
        )
        entry = self.copy_of_launcher("ends at once")
        for name, display, says, runs in rows:
            for run in range(runs):
                with self.subTest(world=name, run=run):
                    process = self.run_launcher(entry, None, display, ends_at_once, (),
                                                subprocess.PIPE)
                    out, errors = self.ended(process, "the wrapper hangs")
                    self.assertEqual((process.returncode, out), (GAME_STATUS, b""))
                    said = errors.decode().splitlines()
                    self.assertEqual(len(said), 1, said)
                    self.assertTrue(said[0].startswith(PREFIX), said)
                    self.assertIn(says, said[0])

    def test_from_a_terminal_one_line_and_a_failure(self):
        for name, closed, full, _, says in self.ROWS:
            with self.subTest(world=name):
                entry, path_first, display, words = self.world(name)
                stderr = open("/dev/full", "wb") if full else subprocess.PIPE
                try:
                    process = self.run_launcher(entry, path_first, display, words, closed,
                                                stderr)
                    _, errors = self.ended(process, "the launcher hangs")
                finally:
                    if full:
                        stderr.close()
                self.assertNotEqual(process.returncode, 0)
                if says is not None:
                    said = errors.decode().splitlines()
                    self.assertEqual(len(said), 1, said)
                    self.assertTrue(said[0].startswith(PREFIX), said)
                    self.assertIn(says, said[0])

    def test_help_through_a_link(self):
        entry, _, display, _ = self.world("chain of links")
        process = self.run_launcher(entry, None, display, ["-h"], (), subprocess.PIPE)
        out, errors = process.communicate(timeout=ENDS_WITHIN)
        self.assertEqual((process.returncode, errors), (0, b""))
        self.assertTrue(out.startswith(b"usage: "), out)


if __name__ == "__main__":
    cases.main()
