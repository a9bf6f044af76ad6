"""Runs a test script's cases, or lists them for CMake. `SCRIPT --list`
prints one line a case class: its name and the Direct3D 9 backends it runs
on (a class's `backends`; none for a case that runs no Wine program), then
`lock:NAME` for each of its `locks` (what its cases share with other
classes', held one at a time: CTest's RESOURCE_LOCK) and `serial` when its
`serial` is true (it measures time, and runs alone), so a new class is
registered with CTest by itself. A run of cases under a Wine of
a chroot (TAVREL_WINE) goes on inside that chroot. A run whose every case
was skipped ends with SKIPPED_STATUS, which CTest reports as skipped.

    if __name__ == "__main__":
        cases.main()
"""

import os
import sys
import unittest

from . import wines

# The status of a run that skipped all it had (CTest's SKIP_RETURN_CODE),
# and what the line a case skipped for want of something prints begins
# with (after unittest's progress marks, when they are on the line).
SKIPPED_STATUS = 77
SKIPPED = "skipped: "


def under_ci():
    """Whether this is CI's run (CI=true), where every case must run."""
    return os.environ.get("CI", "").lower() in ("true", "1")


def require(case, present, missing):
    """Skips `case` unless `present`, with one line that says what is
    `missing` and where it goes; under CI fails it instead."""
    if present:
        return
    if under_ci():
        case.fail(missing + " (CI=true: required)")
    print(SKIPPED + missing, file=sys.stderr, flush=True)
    case.skipTest(missing)


def listing(module):
    """The lines --list prints for a module's case classes, in their order."""
    lines = []
    for name, value in vars(module).items():
        if (isinstance(value, type) and issubclass(value, unittest.TestCase)
                and value.__module__ == module.__name__
                and unittest.defaultTestLoader.getTestCaseNames(value)):
            lines.append(" ".join((name, *getattr(value, "backends", ()),
                                   *("lock:" + lock for lock in getattr(value, "locks", ())),
                                   *(("serial",) if getattr(value, "serial", False) else ()))))
    return lines


def main(folders=None):
    """`folders`: a function naming more folders a Wine's chroot must show."""
    if sys.argv[1:] == ["--list"]:
        print("\n".join(listing(sys.modules["__main__"])))
        return
    wines.enter(sys.argv, folders)
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(SKIPPED_STATUS)
