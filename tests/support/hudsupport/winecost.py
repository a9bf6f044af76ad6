"""What the figures and the soak need beside the rig and the picture reader:
what a Wine process costs, and a drive for the stand-in game to play."""

import math
import os
import subprocess

from . import hudpicture

FLOOR_TITLE = "Tavrel floor"

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def bar_faults(picture, values):
    """What is wrong with the bars for a sample given as five percentages."""
    return hudpicture.bars_faults(picture, hudpicture.sample_of(values))


def floor_exe(build_dir):
    return os.path.join(build_dir, "tools", "floor", "FloorHud.exe")


def keep_server_running(rig):
    """Keeps the rig's Wine server up between programs (the rig ends it when
    it closes), so that a start is that of a program beside a game already
    running under Wine, not that of a whole Wine session."""
    subprocess.run(["wineserver", "-p"], env=rig.env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)


# What a process costs.


def cpu_seconds(pid):
    """User plus system CPU time of the process and all its threads so far."""
    with open("/proc/%d/stat" % pid) as stat:
        # utime and stime are the 14th and 15th fields; the name before them
        # is parenthesised and may hold blanks.
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for process %d" % pid)


def measure_load(pid, seconds, clock, sleep):
    """CPU seconds per wall second over `seconds`, and the median of the
    resident sizes sampled across them (KiB)."""
    sizes = []
    start_cpu = cpu_seconds(pid)
    start = clock()
    while clock() - start < seconds:
        sizes.append(rss_kib(pid))
        sleep(0.25)
    wall = clock() - start
    busy = cpu_seconds(pid) - start_cpu
    sizes.sort()
    return busy / wall, sizes[len(sizes) // 2]


# A drive for the stand-in game.


def write_drive(path, seconds, step_ms=100):
    """Keyframes "MS STEERING THROTTLE BRAKE HANDBRAKE CLUTCH" for `seconds`,
    through both steering sides (127 is full lock for a divisor of 1) and the
    whole travel of every pedal."""
    with open(path, "w") as drive:
        for ms in range(0, int(seconds * 1000) + 1, step_ms):
            t = ms / 1000.0
            drive.write("%d %.3f %.3f %.3f %.1f %.3f\n" % (
                ms,
                127.0 * math.sin(t * 2.1),
                0.5 + 0.5 * math.sin(t * 3.0),
                max(0.0, math.sin(t * 1.3)),
                1.0 if int(t) % 4 == 3 else 0.0,
                0.5 - 0.5 * math.cos(t * 1.7),
            ))
