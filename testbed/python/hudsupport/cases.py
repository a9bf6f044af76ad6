"""Runs a test script's cases, or lists them for CMake. `SCRIPT --list`
prints one line a case class: its name and the Direct3D 9 backends it runs
on (a class's `backends`; none for a case that runs no Wine program), so a
new class is registered with CTest by itself. A run of cases under a Wine of
a chroot (TAVREL_WINE) goes on inside that chroot.

    if __name__ == "__main__":
        cases.main()
"""

import sys
import unittest

from . import wines


def listing(module):
    """The lines --list prints for a module's case classes, in their order."""
    lines = []
    for name, value in vars(module).items():
        if (isinstance(value, type) and issubclass(value, unittest.TestCase)
                and value.__module__ == module.__name__
                and unittest.defaultTestLoader.getTestCaseNames(value)):
            lines.append(" ".join((name,) + tuple(getattr(value, "backends", ()))))
    return lines


def main(folders=None):
    """`folders`: a function naming more folders a Wine's chroot must show."""
    if sys.argv[1:] == ["--list"]:
        print("\n".join(listing(sys.modules["__main__"])))
        return
    wines.enter(sys.argv, folders)
    unittest.main()
