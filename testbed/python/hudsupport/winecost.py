"""What the figures and the soak need beside the rig and the picture reader:
what a Wine process costs, how long the stand-in game's frame loop stood
still, and a drive for the stand-in game to play."""

import contextlib
import math
import os
import re
import subprocess

from . import hudpicture, hudrig

FLOOR_TITLE = "Tavrel floor"

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def bar_faults(picture, values):
    """What is wrong with the bars for a sample given as five percentages."""
    return hudpicture.bars_faults(picture, hudpicture.sample_of(values))


# The game the stall and game-stop benchmarks read, and what the HUD shows
# for it: a divisor of 1 and words whose percentages are exact.
READ_GAME_INPUTS = ("inputs -47.5 0.82 0.5 1 0", (-37, 82, 50, 100, 0))


def start_hud_showing_the_game(rig, timeout=30.0):
    """TavrelHud.exe, once it shows READ_GAME_INPUTS' percentages."""
    hud = rig.start_hud(timeout)
    rig.wait_picture(lambda picture: bar_faults(picture, READ_GAME_INPUTS[1]), timeout)
    return hud


def floor_exe(build_dir):
    return os.path.join(build_dir, "testbed", "floor", "FloorHud.exe")


def start_floor(rig, build_dir, timeout=30.0, extra_env=None):
    """The floor program, once its window is on the rig's display and it has
    loaded the rig's backend."""
    floor = rig.start(floor_exe(build_dir), name="floor", stdin=subprocess.DEVNULL,
                      extra_env=extra_env)
    hudrig.wait_until(lambda: rig.windows_titled(FLOOR_TITLE), timeout, what="the floor window")
    rig.check_backend(floor.process.pid)
    return floor


# What `wineserver` ends with when the prefix's server runs already.
SERVER_ALREADY_RUNNING = 2


def keep_server_running(rig):
    """Keeps the rig's Wine server up between programs (the rig ends it when
    it closes), so that a start is that of a program beside a game already
    running under Wine, not that of a whole Wine session. The rig's desktop
    holder keeps it up already; `wineserver -p` makes a server persistent
    only when none runs, and otherwise ends with 2."""
    kept = subprocess.run(["wineserver", "-p"], env=rig.env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    if kept.returncode not in (0, SERVER_ALREADY_RUNNING) or rig.desktop is None:
        raise RuntimeError("no Wine server kept for %s" % rig.prefix)


@contextlib.contextmanager
def rigs_per_backend(build_dir, name):
    """{backend: rig}, each in a prefix of its own named after the figures
    (the e2e tests end everything in theirs), its Wine server kept running;
    all closed at the end."""
    rigs = {}
    try:
        for backend in hudrig.BACKENDS:
            rigs[backend] = hudrig.Rig(build_dir, backend=backend, prefix=hudrig.prefix_path(
                build_dir, name, backend)).__enter__()
            keep_server_running(rigs[backend])
        yield rigs
    finally:
        for rig in rigs.values():
            rig.close()


# What a process costs.


def cpu_seconds(pid):
    """User plus system CPU time of the process and all its threads so far."""
    with open("/proc/%d/stat" % pid) as stat:
        # utime and stime are the 14th and 15th fields; the name before them
        # is parenthesised and may hold blanks.
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def status_number(pid, field):
    """A number of /proc/PID/status: VmRSS (KiB), Threads, ..."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError("no %s for process %d" % (field, pid))


def rss_kib(pid):
    return status_number(pid, "VmRSS")


def memory_kib(pid):
    """Resident, proportional (PSS) and private memory of the process (KiB),
    from /proc/PID/smaps_rollup. Resident memory counts every shared page the
    process maps (fonts, DLLs, Mesa) in full; PSS shares each among the
    processes that map it; private is what the process alone has written
    (Private_Dirty). A library's clean pages count as private too while no
    other process maps them, so they come and go with what else runs (the
    floor and the HUD, measured in turn, would each hold Mesa's); they are
    left out."""
    fields = {}
    with open("/proc/%d/smaps_rollup" % pid) as rollup:
        for line in rollup:
            parts = line.split()
            if len(parts) == 3 and parts[2] == "kB":
                fields[parts[0].rstrip(":")] = int(parts[1])
    return {"rss": fields["Rss"], "pss": fields["Pss"],
            "private": fields["Private_Dirty"]}


def largest_private_mapping_kib(pid):
    """The largest written private part of any one mapping (KiB)."""
    largest, private = 0, 0
    with open("/proc/%d/smaps" % pid) as smaps:
        for line in smaps:
            if line.startswith("Private_Dirty:"):
                private += int(line.split()[1])
            elif line.startswith("Swap:"):  # each mapping's last counter of interest
                largest, private = max(largest, private), 0
    return max(largest, private)


def thread_count(pid):
    return status_number(pid, "Threads")


def measure_load(pid, seconds, clock, sleep):
    """CPU seconds per wall second over `seconds`, and the medians of the
    memory figures sampled across them (KiB)."""
    samples = []
    start_cpu = cpu_seconds(pid)
    start = clock()
    while clock() - start < seconds:
        samples.append(memory_kib(pid))
        sleep(0.5)
    wall = clock() - start
    busy = cpu_seconds(pid) - start_cpu
    memory = {key: sorted(sample[key] for sample in samples)[len(samples) // 2]
              for key in samples[0]}
    return busy / wall, memory


# The frame period, from the kernel's own tracepoints on system calls
# (raw_syscalls, in a tracefs instance of our own): the kernel stamps each
# call as it passes and stops no thread, unlike ptrace.
#
# The overlay cycle sleeps 20 ms after each attached frame; under Wine each
# Sleep is one pselect6 call on the GUI thread (the process's first thread),
# made again with the rest of the time when a signal cuts it short (EINTR).
# The tracepoints show the call's number and result, not its timeout, so a
# sleep is told by how long its calls took together: a detached pass sleeps
# 100 ms.
TRACING = "/sys/kernel/tracing"
RAW_SYSCALLS = ("sys_enter", "sys_exit")
# The sleep's calls by the ELF class of the process's program: pselect6 on
# i386, and pselect6_time64 from a 32-bit C library with 64-bit time
# (Debian 13's); pselect6 on x86-64 (WoW64's 64-bit processes).
ELF_32, ELF_64 = 1, 2
SLEEP_CALLS = {ELF_32: (308, 413), ELF_64: (270,)}
EINTR = 4
FRAME_SLEEP_SECONDS = (0.015, 0.060)
# Fewer frames than this in a window is no period.
FEWEST_FRAMES = 10
# Per CPU: a window's few hundred calls take a few KiB.
TRACE_BUFFER_KIB = 64
# "   wine-12345  [003] ..... 567.640766: sys_enter: NR 413 (0, 0, ...)",
# "   wine-12345  [003] ..... 567.660869: sys_exit: NR 413 = -4"; the
# task's name before them may hold anything.
TRACE_LINE = re.compile(r" (\d+\.\d+): sys_(enter|exit): NR \d+ (?:\(|= (-?\d+))")


def sleep_calls(pid):
    """The numbers of the sleep's system calls for the process's program."""
    with open("/proc/%d/exe" % pid, "rb") as program:
        head = program.read(5)
    if head[:4] != b"\x7fELF" or head[4] not in SLEEP_CALLS:
        raise RuntimeError("process %d runs no ELF program of a known class" % pid)
    return SLEEP_CALLS[head[4]]


def parse_trace(text):
    """[(stamp in s, is an entry, result or None)] of a tracefs trace."""
    events = []
    for line in text.splitlines():
        match = TRACE_LINE.search(line)
        if match:
            result = match.group(3)
            events.append((float(match.group(1)), match.group(2) == "enter",
                           None if result is None else int(result)))
    return events


def sleep_starts(events, shortest=FRAME_SLEEP_SECONDS[0], longest=FRAME_SLEEP_SECONDS[1]):
    """When each sleep of one thread began whose calls, from the first's
    entry to the exit of the last (the one no signal cut short), took
    between `shortest` and `longest` seconds. A call the trace caught
    already under way is left out."""
    starts = []
    began = None
    for stamp, entry, result in events:
        if entry:
            if began is None:
                began = stamp
        elif began is not None and result != -EINTR:
            if shortest <= stamp - began <= longest:
                starts.append(began)
            began = None
    return starts


def write_tracing(path, text):
    with open(path, "w") as control:
        control.write(text)


@contextlib.contextmanager
def tracing_instance(name):
    """A tracefs instance of our own: its buffer and its events' filters
    are apart from any other tracer's. Removed at the end."""
    instances = os.path.join(TRACING, "instances")
    if not os.path.isdir(instances):
        # As perf does: a system that has not mounted it yet.
        subprocess.run(["mount", "-t", "tracefs", "nodev", TRACING], check=False)
    if not os.path.isdir(instances):
        raise RuntimeError("no tracefs at %s to time the frames with (as root)" % TRACING)
    path = os.path.join(instances, name)
    os.mkdir(path)
    try:
        write_tracing(os.path.join(path, "buffer_size_kb"), str(TRACE_BUFFER_KIB))
        # Stamps that agree across CPUs: a thread moves between cores.
        write_tracing(os.path.join(path, "trace_clock"), "mono")
        yield path
    finally:
        for event in RAW_SYSCALLS:
            with contextlib.suppress(OSError):
                write_tracing(os.path.join(path, "events", "raw_syscalls", event, "enable"), "0")
        os.rmdir(path)


def traced_sleeps(tid, calls, seconds, sleep):
    """The entries and exits of the thread's calls numbered `calls` over
    `seconds` (parse_trace's events)."""
    condition = "common_pid == %d && (%s)" % (tid, " || ".join("id == %d" % n for n in calls))
    with tracing_instance("tavrel-%d-%d" % (os.getpid(), tid)) as instance:
        events = [os.path.join(instance, "events", "raw_syscalls", event)
                  for event in RAW_SYSCALLS]
        for event in events:
            write_tracing(os.path.join(event, "filter"), condition)
        for event in events:
            write_tracing(os.path.join(event, "enable"), "1")
        sleep(seconds)
        for event in events:
            write_tracing(os.path.join(event, "enable"), "0")
        with open(os.path.join(instance, "trace")) as trace:
            return parse_trace(trace.read())


def frame_figures(pid, seconds, clock, sleep):
    """The median time between the starts of successive attached frames'
    sleeps on the process's first thread (s), the frames seen, and the CPU
    seconds per second of the whole process, over the same `seconds`."""
    calls = sleep_calls(pid)
    start_cpu, start = cpu_seconds(pid), clock()
    starts = sleep_starts(traced_sleeps(pid, calls, seconds, sleep))
    cpu = (cpu_seconds(pid) - start_cpu) / (clock() - start)
    gaps = sorted(later - earlier for earlier, later in zip(starts, starts[1:]))
    if len(starts) < FEWEST_FRAMES:
        raise RuntimeError("the kernel saw %d frames of process %d in %g s"
                           % (len(starts), pid, seconds))
    return {"period": gaps[len(gaps) // 2], "frames": len(starts), "cpu": cpu}


# The stand-in game's frame loop (standin-game.exe --frame-loop).

# Its bins: 5 us wide up to 1 ms, 100 us up to 20 ms, then one open bin.
STALL_BIN_WIDTHS_US = ((1000, 5), (20000, 100))


def parse_stalls(answer):
    """The figures of the game's answer to "stalls": seconds, frames, gaps,
    stalled-us, longest-us, pumped-us as numbers, and bins as a list of
    (shortest gap in us, count)."""
    fields = answer.split()
    if fields[:2] != ["ok", "stalls"] or len(fields) % 2:
        raise ValueError("not an answer to stalls: %r" % answer)
    pairs = dict(zip(fields[2::2], fields[3::2]))
    figures = {key: float(value) for key, value in pairs.items() if key != "bins"}
    bins = pairs["bins"]
    figures["bins"] = [] if bins == "-" else [
        tuple(int(n) for n in item.split(":")) for item in bins.split(",")]
    if sum(count for _, count in figures["bins"]) != figures["gaps"]:
        raise ValueError("the bins do not add up to the gaps: %r" % answer)
    return figures


def bin_end_us(start):
    """Where the bin that starts at `start` us ends; None for the open one."""
    for limit, width in STALL_BIN_WIDTHS_US:
        if start < limit:
            return start + width
    return None


def stall_percentile_us(stalls, share):
    """The gap length that `share` of the gaps do not exceed, to its bin's
    end (the longest gap when that bin is the open one); None without gaps."""
    if not stalls["bins"]:
        return None
    wanted = share * stalls["gaps"]
    seen = 0
    for start, count in stalls["bins"]:
        seen += count
        if seen >= wanted:
            end = bin_end_us(start)
            return stalls["longest-us"] if end is None else min(end, stalls["longest-us"])
    return stalls["longest-us"]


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
