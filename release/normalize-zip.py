#!/usr/bin/env python3
"""Rewrites a zip so that the same files always give the same bytes:

    normalize-zip.py ARCHIVE.zip SOURCE_DIR

Entries are sorted by name and carry one fixed time, the commit time of
SOURCE_DIR's checkout (or SOURCE_DATE_EPOCH when set), Unix modes 0644, or
0755 for programs, and no extra fields; folders are left out.
"""

import os
import subprocess
import sys
import time
import zipfile

# The earliest time a zip entry can hold, for a tree that is not a checkout.
ZIP_EPOCH = 315532800
EXECUTABLE_SUFFIXES = (".exe", ".sh")


def source_date(source_dir):
    if "SOURCE_DATE_EPOCH" in os.environ:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    commit = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                            capture_output=True, text=True)
    if commit.returncode == 0 and commit.stdout.strip():
        return int(commit.stdout)
    return ZIP_EPOCH


def normalize(archive, epoch):
    with zipfile.ZipFile(archive) as original:
        files = {info.filename: original.read(info) for info in original.infolist()
                 if not info.is_dir()}
    date_time = time.gmtime(max(epoch, ZIP_EPOCH))[:6]
    with zipfile.ZipFile(archive, "w") as rewritten:
        for name in sorted(files):
            info = zipfile.ZipInfo(name, date_time)
            info.create_system = 3  # Unix, so that the modes below are read
            mode = 0o755 if name.endswith(EXECUTABLE_SUFFIXES) else 0o644
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            rewritten.writestr(info, files[name], compresslevel=9)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: normalize-zip.py ARCHIVE.zip SOURCE_DIR")
    archive, source_dir = sys.argv[1:]
    normalize(archive, source_date(source_dir))


if __name__ == "__main__":
    main()
