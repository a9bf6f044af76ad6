"""hudsupport/winecost.py's frame timing from the kernel's tracepoints: the
trace's lines read, sleeps told from other calls (a sleep a signal cut short
and made again is one; a call caught under way, a detached pass's long
sleep and a short poll are none), the sleep's calls by the program's ELF
class, and, as root, the frames of a real process that sleeps 20 ms in a
loop, with its tracefs instance gone afterwards.

Run from the top of the tree:
    PYTHONPATH=testbed/python python3 tests/rig/test_winecost.py
"""

import os
import subprocess
import sys
import time
import unittest

from hudsupport import winecost

# What tracefs prints, task names with blanks and colons included.
TRACE = """\
# tracer: nop
#
#           TASK-PID     CPU#  |||||  TIMESTAMP  FUNCTION
#              | |         |   |||||     |         |
    TavrelHud.exe-4100    [003] .....   100.000000: sys_enter: NR 413 (0, 0, 0, 0, ffb1c2d0, 0)
    TavrelHud.exe-4100    [003] .....   100.020100: sys_exit: NR 413 = 0
 wine: odd name-4100    [005] d..1.   100.021000: sys_enter: NR 308 (0, 0, 0, 0, ffb1c2d0, 0)
 wine: odd name-4100    [005] d..1.   100.030000: sys_exit: NR 308 = -4
CPU:5 [LOST 3 EVENTS]
"""

ENTER, EXIT = True, False


def calls(*spans):
    """Events of calls given as (entry ms, exit ms, result)."""
    events = []
    for began, ended, result in spans:
        events += [(began / 1000, ENTER, None), (ended / 1000, EXIT, result)]
    return events


class Trace(unittest.TestCase):
    def test_lines_read(self):
        self.assertEqual(winecost.parse_trace(TRACE), [
            (100.0, ENTER, None), (100.0201, EXIT, 0), (100.021, ENTER, None),
            (100.03, EXIT, -4)])

    def test_sleeps(self):
        eintr = -winecost.EINTR
        # (situation, events, expected starts in s)
        rows = (
            ("20 ms sleeps", calls((0, 20.1, 0), (21, 41.1, 0), (42, 62.2, 0)),
             [0.0, 0.021, 0.042]),
            ("one cut short and made again",
             calls((0, 5, eintr), (5.1, 20.1, 0), (21, 41.1, 0)), [0.0, 0.021]),
            ("the first caught under way", [(0.004, EXIT, 0)] + calls((5, 25.1, 0)), [0.005]),
            ("a detached pass's 100 ms", calls((0, 20.1, 0), (21, 121, 0), (122, 142.1, 0)),
             [0.0, 0.122]),
            ("a short poll", calls((0, 0.1, 0), (1, 21.1, 0)), [0.001]),
            ("the last still under way", calls((0, 20.1, 0)) + [(0.021, ENTER, None)], [0.0]),
        )
        for name, events, expected in rows:
            with self.subTest(situation=name):
                self.assertEqual(winecost.sleep_starts(events), expected)

    def test_the_sleeps_calls_by_the_programs_class(self):
        # This interpreter is a 64-bit program, as WoW64's processes are.
        self.assertEqual(winecost.sleep_calls(os.getpid()),
                         winecost.SLEEP_CALLS[winecost.ELF_64 if sys.maxsize > 2**32
                                              else winecost.ELF_32])


# A process sleeping 20 ms at a time in select(), which is pselect6 here as
# under Wine; it prints its pid once it has begun.
SLEEPER = """
import os, select
print(os.getpid(), flush=True)
for _ in range(%d):
    select.select([], [], [], 0.020)
"""


@unittest.skipUnless(os.geteuid() == 0, "the kernel's tracepoints need root")
class Kernel(unittest.TestCase):
    def test_a_sleeping_processs_frames(self):
        seconds = 1.0
        sleeper = subprocess.Popen([sys.executable, "-c", SLEEPER % 150], stdout=subprocess.PIPE,
                                   text=True)
        self.addCleanup(sleeper.wait)
        self.addCleanup(sleeper.kill)
        pid = int(sleeper.stdout.readline())
        figures = winecost.frame_figures(pid, seconds, time.monotonic, time.sleep)
        # No select of 20 ms ends sooner; one seen as longer than the
        # longest sleep kept would not count at all.
        self.assertGreaterEqual(figures["period"], 0.020)
        self.assertLessEqual(figures["period"], winecost.FRAME_SLEEP_SECONDS[1])
        self.assertGreaterEqual(figures["frames"], seconds / winecost.FRAME_SLEEP_SECONDS[1])
        self.assertLess(figures["cpu"], 0.5)
        self.assertFalse([name for name in os.listdir(os.path.join(winecost.TRACING, "instances"))
                          if name.startswith("tavrel-%d-" % os.getpid())])


if __name__ == "__main__":
    unittest.main()
