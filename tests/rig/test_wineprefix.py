"""hudsupport/wineprefix.py's copies of a template, on folders made for the
case (no Wine): what is linked, what copied, what kept as a link; a template
written through a copy found out; a file replaced in a copy leaving the
template's alone; a making that fails leaving nothing made; the folders of
processes that have ended removed.

Run from the top of the tree:
    PYTHONPATH=testbed/python python3 tests/rig/test_wineprefix.py
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from hudsupport import wineprefix

# (path in the template, what it holds, shared with the copies)
FILES = (
    ("system.reg", "WINE REGISTRY Version 2\n", False),
    ("user.reg", "[Software\\\\Wine]\n", False),
    ("drive_c/windows/win.ini", "[windows]\n", False),
    ("drive_c/windows/system32/d3d9.dll", "MZ d3d9", True),
    ("drive_c/windows/system32/KERNEL32.DLL", "MZ kernel32", True),
    ("drive_c/windows/system32/locale.nls", "nls", True),
    ("drive_c/windows/system32/drivers/etc/hosts", "127.0.0.1 localhost\n", False),
    ("drive_c/windows/inf/wine.inf", "[Version]\n", False),
)
# (link, where it points)
LINKS = (("dosdevices/c:", "../drive_c"), ("dosdevices/z:", "/"),
         ("drive_c/users/root/Desktop", "/root"))


class Copies(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tavrel-wineprefix-test-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.template = os.path.join(self.folder, "template")
        for path, text, _ in FILES:
            self.write(os.path.join(self.template, path), text)
        for path, target in LINKS:
            os.makedirs(os.path.dirname(os.path.join(self.template, path)), exist_ok=True)
            os.symlink(target, os.path.join(self.template, path))
        os.makedirs(os.path.join(self.template, "drive_c", "ProgramData"))
        # Made after its files, as _under_lock stamps it.
        self.write(self.template + wineprefix.MADE, "")
        self.copy = os.path.join(self.folder, "copy")

    def write(self, path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as out:
            out.write(text)

    def test_modules_are_linked_the_rest_copied_links_kept(self):
        wineprefix.copy(self.template, self.copy)
        for path, text, shared in FILES:
            with self.subTest(path=path):
                ours, theirs = (os.stat(os.path.join(top, path)) for top in (self.copy,
                                                                             self.template))
                self.assertEqual(ours.st_ino == theirs.st_ino, shared)
                with open(os.path.join(self.copy, path)) as copied:
                    self.assertEqual(copied.read(), text)
        for path, target in LINKS:
            with self.subTest(path=path):
                self.assertEqual(os.readlink(os.path.join(self.copy, path)), target)
        self.assertTrue(os.path.isdir(os.path.join(self.copy, "drive_c", "ProgramData")))

    def test_a_copy_written_in_place_leaves_the_template_alone(self):
        wineprefix.copy(self.template, self.copy)
        self.write(os.path.join(self.copy, "system.reg"), "changed")
        self.write(os.path.join(self.copy, "drive_c/windows/win.ini"), "changed")
        dxvk = os.path.join(self.folder, "dxvk-d3d9.dll")
        self.write(dxvk, "MZ dxvk")
        wineprefix.replace_file(dxvk, os.path.join(self.copy, "drive_c/windows/system32/d3d9.dll"))
        for path, text, _ in FILES:
            with self.subTest(path=path):
                with open(os.path.join(self.template, path)) as kept:
                    self.assertEqual(kept.read(), text)
        with open(os.path.join(self.copy, "drive_c/windows/system32/d3d9.dll")) as installed:
            self.assertEqual(installed.read(), "MZ dxvk")

    def test_a_shared_file_written_since_the_making_is_named(self):
        module = os.path.join(self.template, "drive_c/windows/system32/KERNEL32.DLL")
        later = os.stat(self.template + wineprefix.MADE).st_mtime + 5
        os.utime(module, (later, later))
        with self.assertRaisesRegex(RuntimeError, "KERNEL32.DLL was written after"):
            wineprefix.copy(self.template, self.copy)


class Making(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tavrel-wineprefix-test-")
        self.addCleanup(shutil.rmtree, self.folder)

    def test_a_failed_making_leaves_nothing_made_and_the_next_makes_it(self):
        prefix = os.path.join(self.folder, "prefix")

        def fails(folder):
            os.makedirs(folder)
            raise OSError("disk full")

        def makes(folder):
            os.makedirs(folder)
            with open(os.path.join(folder, "system.reg"), "w"):
                pass

        with self.assertRaises(OSError):
            wineprefix._under_lock(prefix, fails, stamp=True)
        self.assertFalse(os.path.exists(prefix))
        self.assertFalse(os.path.exists(prefix + wineprefix.MADE))
        wineprefix._under_lock(prefix, makes, stamp=True)
        self.assertTrue(os.path.exists(os.path.join(prefix, "system.reg")))
        made = os.stat(prefix + wineprefix.MADE).st_mtime
        # Made: a later call finds it and makes nothing.
        wineprefix._under_lock(prefix, fails, stamp=True)
        self.assertEqual(os.stat(prefix + wineprefix.MADE).st_mtime, made)

    def test_the_folders_of_ended_processes_go(self):
        ended = subprocess.Popen(["true"])
        ended.wait()
        living = subprocess.Popen(["sleep", "30"])
        self.addCleanup(living.wait)
        self.addCleanup(living.kill)
        parent = os.path.join(self.folder, wineprefix.PREFIXES)
        for name in (str(ended.pid), str(living.pid), wineprefix.TEMPLATES):
            os.makedirs(os.path.join(parent, name, "e2e-wineprefix"))
        wineprefix._thrown_away.clear()
        own = wineprefix.throwaway(self.folder)
        self.assertEqual(own, os.path.join(parent, str(os.getpid())))
        self.assertEqual(sorted(os.listdir(parent)),
                         sorted((str(living.pid), wineprefix.TEMPLATES)))
        # Asked again, the same folder, and nothing more is looked at.
        os.makedirs(os.path.join(parent, str(ended.pid)))
        self.assertEqual(wineprefix.throwaway(self.folder), own)
        self.assertTrue(os.path.isdir(os.path.join(parent, str(ended.pid))))


if __name__ == "__main__":
    unittest.main()
