"""Where the release's version and zip are: the version in CMakeLists.txt,
and the zip the package target makes from it."""

import os
import re


def project_version(root):
    """(major, minor, patch) from project(TavrelHud VERSION ...)."""
    with open(os.path.join(root, "CMakeLists.txt")) as cmake_lists:
        found = re.search(r"project\(\s*TavrelHud\s+VERSION\s+(\d+)\.(\d+)\.(\d+)\b",
                          cmake_lists.read())
    return tuple(int(part) for part in found.groups())


def zip_path(root, build_dir):
    return os.path.join(build_dir, "TavrelHud-%d.%d.%d-win32.zip" % project_version(root))
