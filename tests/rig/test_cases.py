"""hudsupport/cases.py, through scripts made for the case: the lines
`--list` gives CMake (backends, locks, serial), and the status a run ends
with, which CTest reads (skipped only when every case was skipped, and a
failure never hidden by a skip).

Run from the top of the tree:
    PYTHONPATH=testbed/python python3 tests/rig/test_cases.py
"""

import os
import subprocess
import sys
import tempfile
import unittest

from hudsupport import cases

SCRIPT = """
import unittest
from hudsupport import cases


class Plain(unittest.TestCase):
    def test_it(self):
        {plain}


class OnBoth(unittest.TestCase):
    backends = ("wined3d", "dxvk")
    locks = ("pid-sandboxes", "screen")
    serial = True

    def test_it(self):
        {on_both}


class Helper:
    backends = ("wined3d",)


class NoCases(unittest.TestCase):
    backends = ("wined3d",)


if __name__ == "__main__":
    cases.main()
"""
PASS = "pass"
SKIP = "cases.require(self, False, 'the tools are not in /nowhere')"
FAIL = "self.fail('broken')"


class Cases(unittest.TestCase):
    def run_script(self, *arguments, plain=PASS, on_both=PASS, env=None):
        with tempfile.TemporaryDirectory(prefix="tavrel-cases-test-") as folder:
            script = os.path.join(folder, "test_script.py")
            with open(script, "w") as out:
                out.write(SCRIPT.format(plain=plain, on_both=on_both))
            return subprocess.run([sys.executable, script, *arguments],
                                  env=dict(os.environ if env is None else env),
                                  capture_output=True, text=True, timeout=60)

    def test_the_listing_names_each_class_with_cases_and_what_keeps_it_apart(self):
        listed = self.run_script("--list")
        self.assertEqual(listed.stdout.splitlines(),
                         ["Plain", "OnBoth wined3d dxvk lock:pid-sandboxes lock:screen serial"])

    def test_the_status_ctest_reads(self):
        without_ci = {k: v for k, v in os.environ.items() if k != "CI"}
        # (situation, the plain case, the other, CI, status)
        rows = (
            ("all pass", PASS, PASS, None, 0),
            ("one skipped, one passed", SKIP, PASS, None, 0),
            ("all skipped", SKIP, SKIP, None, cases.SKIPPED_STATUS),
            ("one skipped, one failed", SKIP, FAIL, None, 1),
            ("all skipped, under CI", SKIP, SKIP, "true", 1),
        )
        for situation, plain, on_both, ci, status in rows:
            with self.subTest(situation):
                env = dict(without_ci, **({"CI": ci} if ci else {}))
                done = self.run_script(plain=plain, on_both=on_both, env=env)
                self.assertEqual(done.returncode, status, done.stderr)
                # Where unittest's progress marks leave it on the line.
                skipped = [line[line.index(cases.SKIPPED):] for line in done.stderr.splitlines()
                           if cases.SKIPPED in line]
                expected = [cases.SKIPPED + "the tools are not in /nowhere"] * (
                    (plain, on_both).count(SKIP) if not ci else 0)
                self.assertEqual(skipped, expected)


if __name__ == "__main__":
    unittest.main()
