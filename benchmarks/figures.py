"""The HUD's figures: what TavrelHud.exe costs under Wine beside the floor
program on the same Direct3D 9, how soon it shows its first frame and a
starting game's inputs, for each configuration (Wine's own Direct3D 9, the
same with its command-stream thread off, DXVK);
what private memory the named causes account for; the HUD as the Linux
launcher starts it beside the HUD started plainly, and the launcher's own
start-up beside the bash launcher's (launcher_start.py); on the host the
cost of one overlay pass and the rate of the exhaustive conversion sweep; and what
the HUD's reads cost the game: how long the game's main thread stands still
by its own clock (gamestall.py), and, where perf may trace the Wine server,
the server's own time from attach to detach (gamestop.py); and the frame
period and CPU beside the floor's under each Wine the figures cover, timed
from the kernel's tracepoints (periods.py).
Prints tables of medians over several runs, and writes them, with what they
mean, the machine, the date and the commit, as the page docs/figures.md.

    figures.py --windows-build DIR --host-build DIR [--runs N] [--window S]
               [--no-sweep] [--no-host] [--no-game-cost] [--no-periods]
               [--page PATH | --no-page]
    figures.py --windows-build DIR --only-periods [--runs N] [--page PATH]
        the frame periods alone, written over their part of the page
"""

import argparse
import datetime
import io
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time

import gamestall
import gamestop
import launcher_start
from hudsupport import hudpicture, hudrig, wines, winecost
from hudsupport.hudrig import LAUNCHER, ROOT

PAGE = os.path.join(ROOT, "docs", "figures.md")
PERIODS = os.path.join(ROOT, "benchmarks", "periods.py")
# The Wines whose frame periods are measured, and what they are to a reader.
PERIOD_WINES = (("wine8", "Debian 12's Wine 8, this machine's"),
                ("wine10", "Debian 13's Wine 10"))


# Before a load is measured, the program settles: start-up work, the first
# allocations of the font and the device, the game's first writes.
SETTLE_SECONDS = 2.0
# What the game shows for the start-to-inputs figure: a divisor of 1 and
# words whose percentages are exact.
START_INPUTS = "inputs 63.5 0.75 0.25 1 0.5"
START_SAMPLE = (50, 75, 25, 100, 50)
PICTURE_TIMEOUT = 30.0

# (name, backend, variables for the HUD and the floor alone). Wine's
# command-stream thread waits for work by spinning; csmt=0 draws on the
# calling thread instead.
CONFIGURATIONS = (
    ("wined3d", hudrig.WINED3D, {}),
    ("wined3d csmt=0", hudrig.WINED3D, {"WINE_D3D_CONFIG": "csmt=0"}),
    ("dxvk", hudrig.DXVK, {}),
)
# Each configuration again with one cause of its private memory taken away:
# llvmpipe's GL buffer storage, which wined3d asks for when a frame draws
# from user memory (D3DX's text and the line fallback do), and DXVK's
# shader-compiler threads, one per core less one.
CAUSES = (
    ("wined3d", "wined3d without GL_ARB_buffer_storage", hudrig.WINED3D,
     {"MESA_EXTENSION_OVERRIDE": "-GL_ARB_buffer_storage"}),
    ("dxvk", "dxvk with one shader-compiler thread", hudrig.DXVK,
     {"DXVK_CONFIG": "dxvk.numCompilerThreads = 1"}),
)
MEMORY_KEYS = ("rss", "pss", "private")


def measure(pid, seconds):
    return winecost.measure_load(pid, seconds, time.monotonic, time.sleep)


def record_load(figures, what, pid, seconds):
    figures[what + " cpu"], memory = measure(pid, seconds)
    for key in MEMORY_KEYS:
        figures["%s %s" % (what, key)] = memory[key]
    figures[what + " largest private"] = winecost.largest_private_mapping_kib(pid)
    figures[what + " threads"] = winecost.thread_count(pid)


def floor_load(rig, build_dir, seconds, extra_env, figures):
    floor = winecost.start_floor(rig, build_dir, PICTURE_TIMEOUT, extra_env)
    time.sleep(SETTLE_SECONDS)
    record_load(figures, "floor", floor.process.pid, seconds)
    floor.process.terminate()
    floor.process.wait(30)


def start_game_shown(rig):
    """The stand-in game, once the HUD shows its inputs."""
    game = rig.start_stage(START_INPUTS)
    wait_start_inputs(rig)
    return game


def wait_start_inputs(rig):
    rig.wait_picture(lambda picture: winecost.bar_faults(picture, START_SAMPLE),
                     PICTURE_TIMEOUT)


def one_run(rig, build_dir, drive, seconds, extra_env):
    """One of each figure under Wine, in a fixed order: floor, the HUD
    alone, then the HUD with a game playing a drive."""
    figures = {}
    floor_load(rig, build_dir, seconds, extra_env, figures)

    started = time.monotonic()
    hud = rig.start_hud(PICTURE_TIMEOUT, extra_env=extra_env)
    rig.wait_picture(hudpicture.ground_and_panel_faults, PICTURE_TIMEOUT)
    figures["first frame"] = time.monotonic() - started

    time.sleep(SETTLE_SECONDS)
    record_load(figures, "detached", hud.process.pid, seconds)

    started = time.monotonic()
    game = start_game_shown(rig)
    figures["game to inputs"] = time.monotonic() - started

    attached_to_a_drive(rig, hud, game, drive, seconds, figures)
    return figures


def attached_to_a_drive(rig, hud, game, drive, seconds, figures):
    """The attached load while the game plays the drive,
    then the game's end and the HUD's exit code after WM_CLOSE."""
    # The drive runs for longer than the settling and the measuring; the game
    # answers when it has played it.
    game.write("play %s" % drive)
    time.sleep(SETTLE_SECONDS)
    record_load(figures, "attached", hudrig.hud_pid(hud), seconds)
    game.read_line(PICTURE_TIMEOUT)
    game.send("quit")
    game.wait_exit(PICTURE_TIMEOUT)
    rig.close_hud()
    figures["hud exit code"] = hud.wait_exit(PICTURE_TIMEOUT)


def cause_run(rig, extra_env):
    """The HUD's private memory attached to a game, with extra_env."""
    hud = rig.start_hud(PICTURE_TIMEOUT, extra_env=extra_env)
    game = start_game_shown(rig)
    time.sleep(SETTLE_SECONDS)
    figures = {"private": winecost.memory_kib(hud.process.pid)["private"],
               "largest private": winecost.largest_private_mapping_kib(hud.process.pid),
               "threads": winecost.thread_count(hud.process.pid)}
    game.send("quit")
    game.wait_exit(PICTURE_TIMEOUT)
    rig.close_hud()
    hud.wait_exit(PICTURE_TIMEOUT)
    return figures


def launcher_run(rig, drive, seconds):
    """The HUD as launcher/tavrel-hud-linux.sh starts it beside a game playing
    a drive: started from a shell with no Wine variables of its own, it takes
    the game's and adds its settings for the HUD alone."""
    game = rig.start_stage(START_INPUTS)
    process = subprocess.Popen(["bash", LAUNCHER, rig.hud_exe], env=rig.shell_env(),
                               cwd=rig.scratch, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    launched = hudrig.Program(process, "launcher")
    rig.programs.append(launched)
    # The launcher says what it adds, then becomes the HUD's Wine.
    line = launched.read_line(PICTURE_TIMEOUT)
    hud = rig.wait_hud(launched, PICTURE_TIMEOUT)
    wait_start_inputs(rig)
    figures = {}
    attached_to_a_drive(rig, hud, game, drive, seconds, figures)
    return figures, line


def wine_figures(build_dir, runs, seconds):
    """{configuration: [figures of each run]} and {cause: [figures]}; the
    configurations take turns run by run, so the machine's load falls on
    each alike."""
    scratch = tempfile.mkdtemp(prefix="tavrel-figures-")
    drive = os.path.join(scratch, "drive.txt")
    winecost.write_drive(drive, 2 * SETTLE_SECONDS + seconds + 2)
    all_runs = {name: [] for name, _, _ in CONFIGURATIONS}
    causes = {name: [] for _, name, _, _ in CAUSES}
    launched = {backend: [] for backend in hudrig.BACKENDS}
    with winecost.rigs_per_backend(build_dir, "figures") as rigs:
        for run in range(runs):
            for name, backend, extra_env in CONFIGURATIONS:
                figures = one_run(rigs[backend], build_dir, drive, seconds, extra_env)
                print("run %d, %s: %s" % (run + 1, name, ", ".join(
                    "%s %.4g" % item for item in sorted(figures.items()))), flush=True)
                all_runs[name].append(figures)
            for _, name, backend, extra_env in CAUSES:
                figures = cause_run(rigs[backend], extra_env)
                print("run %d, %s: %s" % (run + 1, name, ", ".join(
                    "%s %.4g" % item for item in sorted(figures.items()))), flush=True)
                causes[name].append(figures)
            for backend in hudrig.BACKENDS:
                figures, line = launcher_run(rigs[backend], drive, seconds)
                print("run %d, launcher on %s (%s): %s" % (run + 1, backend, line, ", ".join(
                    "%s %.4g" % item for item in sorted(figures.items()))), flush=True)
                launched[backend].append(figures)
    return all_runs, causes, launched


def run_benchmark(program, *arguments):
    done = subprocess.run([program, "--benchmark_format=json", *arguments], check=True,
                          capture_output=True, text=True)
    return json.loads(done.stdout)["benchmarks"]


def host_figures(host_build, sweep):
    figures = {}
    benchmarks = os.path.join(host_build, "benchmarks")
    for result in run_benchmark(os.path.join(benchmarks, "overlay_pass_benchmark"),
                                "--benchmark_repetitions=5"):
        if result.get("aggregate_name") == "median":
            unit = {"ns": 1, "us": 1e3, "ms": 1e6}[result["time_unit"]]
            figures[result["run_name"]] = result["real_time"] * unit
    if sweep:
        for result in run_benchmark(os.path.join(benchmarks, "conversion_sweep_benchmark")):
            figures[result["name"]] = result["words/s"]
    return figures


def median(runs, key):
    return statistics.median(run[key] for run in runs)


def ratio_median(runs, key, floor_key):
    return statistics.median(run[key] / run[floor_key] for run in runs)


def mib(kib):
    return "%.1f MiB" % (kib / 1024)


def wine_rows(runs):
    """(figure, value per configuration) rows."""
    names = [name for name, _, _ in CONFIGURATIONS]

    def row(figure, cell):
        return (figure, [cell(runs[name]) for name in names])

    rows = []
    for state in ("attached", "detached"):
        rows.append(row("HUD CPU, %s (s per s)" % state,
                        lambda r, s=state: "%.3f (%.2f x floor)" % (
                            median(r, s + " cpu"), ratio_median(r, s + " cpu", "floor cpu"))))
    rows.append(row("floor CPU (s per s)", lambda r: "%.3f" % median(r, "floor cpu")))
    for key, label in (("rss", "resident"), ("pss", "proportional (PSS)"),
                       ("private", "private")):
        for state in ("attached", "detached"):
            rows.append(row("HUD %s memory, %s" % (label, state),
                            lambda r, k=key, s=state: "%s (%.2f x floor)" % (
                                mib(median(r, "%s %s" % (s, k))),
                                ratio_median(r, "%s %s" % (s, k), "floor " + k))))
        rows.append(row("floor %s memory" % label, lambda r, k=key: mib(median(r, "floor " + k))))
    rows.append(row("HUD private above the floor, attached", lambda r: mib(
        statistics.median(run["attached private"] - run["floor private"] for run in r))))
    rows.append(row("HUD / floor largest private mapping, attached", lambda r: "%s / %s" % (
        mib(median(r, "attached largest private")), mib(median(r, "floor largest private")))))
    rows.append(row("HUD / floor threads, attached", lambda r: "%d / %d" % (
        median(r, "attached threads"), median(r, "floor threads"))))
    rows.append(row("TavrelHud.exe start to first frame",
                    lambda r: "%.0f ms" % (1000 * median(r, "first frame"))))
    rows.append(row("game start to its inputs on screen",
                    lambda r: "%.0f ms" % (1000 * median(r, "game to inputs"))))
    return names, rows


def cause_rows(runs, causes):
    rows = []
    for configuration, name, _, extra_env in CAUSES:
        with_cause = median(runs[configuration], "attached private")
        without = median(causes[name], "private")
        rows.append((name, " ".join("%s=%s" % item for item in extra_env.items()),
                     mib(without), mib(with_cause - without),
                     mib(median(causes[name], "largest private")),
                     "%d" % median(causes[name], "threads")))
    return rows


def launcher_rows(runs, launched):
    """(figure, plain, launched, launched / plain) per backend, attached;
    the plain HUD is the configuration of the same backend's own name."""
    rows = []
    for backend in hudrig.BACKENDS:
        plain, started = runs[backend], launched[backend]
        for label, key, shown in (
                ("CPU (s per s)", "attached cpu", lambda v: "%.3f" % v),
                ("private memory", "attached private", mib)):
            before, after = median(plain, key), median(started, key)
            rows.append(("%s, %s" % (backend, label), shown(before), shown(after),
                         "%.2f" % (after / before)))
    return rows


def host_rows(host):
    rows = []
    for name, value in host.items():
        if name.startswith("BM_") and "Sweep" in name:
            kind = "pedal" if "Pedal" in name else "steer"
            threads = name.split("/")[1]
            rows.append(("host sweep, %s, %s threads" % (kind, threads),
                         "%.0f M words/s" % (value / 1e6),
                         "2^32 in %.0f s" % (2**32 / value)))
        else:
            state = "attached" if "Attached" in name else "detached"
            rows.append(("host overlay pass, %s" % state, "%.0f µs" % (value / 1000),
                         "host platform's rasteriser included"))
    return rows


def markdown(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def command_output(*command):
    try:
        done = subprocess.run(command, capture_output=True, text=True, cwd=ROOT)
    except OSError:
        return ""
    return done.stdout.strip() if done.returncode == 0 else ""


def machine():
    """The machine and the software the figures were made with."""
    model = "x86-64"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    mesa = command_output("dpkg-query", "-W", "-f=${Version}", "libgl1-mesa-dri:i386")
    dxvk = ""
    stamp = os.path.join(ROOT, ".cache", "dxvk", "stamp")
    if os.path.exists(stamp):
        with open(stamp) as stamp_file:
            dxvk = stamp_file.read().split()[-1]
    return ("%s, %d cores, Linux %s" % (model, os.cpu_count(), platform.release()),
            "%s under Xvfb; Mesa %s (llvmpipe for OpenGL, lavapipe for Vulkan); DXVK %s" % (
                command_output("wine", "--version"), mesa, dxvk))


def commit():
    sha = command_output("git", "rev-parse", "--short", "HEAD") or "unknown"
    dirty = command_output("git", "status", "--porcelain", "--untracked-files=no")
    return sha + (" with uncommitted changes" if dirty else "")


def game_cost_figures(build_dir, runs, seconds):
    """The game's stalls beside nothing, the floor and the HUD; the Wine
    server's stops for the HUD's reads, the game spinning and sleeping, or
    None where perf may not trace."""
    stalls, version = gamestall.run_all(build_dir, runs, seconds)
    server = None
    if gamestop.can_trace():
        hud = os.path.join(build_dir, "TavrelHud.exe")
        server = {"spinning": gamestop.run_all(build_dir, [("HUD", hud)], runs, seconds, True),
                  "sleeping": gamestop.run_all(build_dir, [("HUD", hud)], runs, seconds, False)}
    return {"stalls": stalls, "version": version, "server": server}


def server_rows(server):
    rows = []
    for thread in ("spinning", "sleeping"):
        runs = server[thread]["HUD"]
        felt = "asleep"
        if thread == "spinning":
            felt = "%.0f gaps, %.2f ms/s" % (median(runs, "game's gaps per s"),
                                             median(runs, "game's stalled ms per s"))
        rows.append((thread, "%.0f" % median(runs, "reads per s"),
                     "%.2f ms/s" % median(runs, "stopped ms per s"),
                     "%.0f µs" % median(runs, "us per read"), felt))
    return rows


def game_cost_table(cost, count, seconds):
    out = io.StringIO()
    out.write(GAME_COST_TEXT % {"count": count, "seconds": seconds, "wine": cost["version"]})
    out.write(markdown(gamestall.HEADER, gamestall.rows(cost["stalls"])))
    out.write(GAME_COST_AFTER_TEXT)
    if cost["server"] is None:
        out.write("\n(Not measured in this run: perf may trace the Wine server only as root.)\n")
    else:
        out.write(markdown(["the game's main thread", "reads a second",
                            "the server, attach to detach", "median a read", "what the game saw"],
                           server_rows(cost["server"])))
        out.write("\n")
    out.write(WHICH_WINE_TEXT % {"table": markdown(
        ["Wine", "who reads, and how", "the game stops"], WHICH_WINE_ROWS)})
    return out.getvalue()


def start_rows(starts):
    rows = []
    for name, milliseconds in starts.items():
        middle, low, high = launcher_start.summary(milliseconds)
        rows.append([name, "%.0f ms" % middle, "%.0f-%.0f ms" % (low, high)])
    return rows


def tables(runs, causes, launched, host, seconds, cost=None, starts=None,
           periods=None):
    """The figures' tables, each with what it means, in Markdown."""
    count = len(next(iter(runs.values())))
    names, rows = wine_rows(runs)
    out = io.StringIO()
    out.write(WINE_TEXT % {"count": count, "seconds": seconds})
    out.write(markdown(["figure"] + names, [[figure] + cells for figure, cells in rows]))
    out.write(CAUSES_TEXT % {"count": count})
    out.write(markdown(["configuration", "variable", "private", "the cause held",
                        "largest private mapping", "threads"], cause_rows(runs, causes)))
    out.write(CAUSES_AFTER_TEXT)
    out.write(LAUNCHER_TEXT % {"count": count})
    out.write(markdown(["backend, figure", "started plainly", "by the launcher",
                        "launcher / plain"], launcher_rows(runs, launched)))
    if starts:
        out.write(START_TEXT % {"count": len(next(iter(starts.values())))})
        out.write(markdown(["launcher", "median", "spread (min-max)"], start_rows(starts)))
    out.write(START_NOTE)
    if periods:
        out.write(period_tables(periods))
    if cost:
        out.write(game_cost_table(cost, count, seconds))
    if host:
        out.write(HOST_TEXT)
        out.write(markdown(["figure", "value", ""], host_rows(host)))
        out.write(HOST_AFTER_TEXT)
    return out.getvalue()


def period_figures(build_dir, runs):
    """{wine: what periods.py prints}, each Wine's run in its chroot."""
    figures = {}
    for wine, _ in PERIOD_WINES:
        done = subprocess.run(
            [sys.executable, PERIODS, "--build-dir", build_dir, "--runs", str(runs)],
            env=dict(os.environ, TAVREL_WINE=wine), stdout=subprocess.PIPE, text=True, check=True)
        figures[wine] = json.loads(done.stdout.splitlines()[-1])
        figures[wine].update(date=datetime.date.today().isoformat(), commit=commit())
    return figures


def spread(values, shown):
    """The median, and the lowest to the highest in brackets."""
    return "%s (%s to %s)" % (shown(statistics.median(values)), shown(min(values)),
                              shown(max(values)))


def period_rows(configurations):
    """Per configuration: the HUD's and the floor's period and CPU, and each
    run's HUD against the same run's floor."""
    rows = []
    for name, measured in configurations.items():
        hud, floor = measured["hud"], measured["floor"]

        def each(key, program):
            return [run[key] for run in program]
        rows.append([
            name, "%.2f ms" % (1000 * statistics.median(each("period", hud))),
            "%.2f ms" % (1000 * statistics.median(each("period", floor))),
            spread([h / f for h, f in zip(each("period", hud), each("period", floor))],
                   lambda v: "%.3f" % v),
            "%.3f" % statistics.median(each("cpu", hud)),
            "%.3f" % statistics.median(each("cpu", floor)),
            spread([h - f for h, f in zip(each("cpu", hud), each("cpu", floor))],
                   lambda v: "%+.3f" % v)])
    return rows


def setting_rows(configurations):
    """Each launcher's setting against the backend's default, run by run."""
    rows = []
    for default, setting in SETTING_PAIRS:
        if default not in configurations or setting not in configurations:
            continue
        was, now = configurations[default], configurations[setting]

        def change(program, key, shown):
            return spread([after[key] - before[key]
                           for before, after in zip(was[program], now[program])], shown)
        rows.append([setting, change("hud", "period", lambda v: "%+.2f ms" % (1000 * v)),
                     change("hud", "cpu", lambda v: "%+.3f" % v),
                     change("floor", "period", lambda v: "%+.2f ms" % (1000 * v)),
                     change("floor", "cpu", lambda v: "%+.3f" % v)])
    return rows


def period_tables(figures):
    """The frame periods' section: how they are measured, then each Wine's."""
    out = io.StringIO()
    out.write(PERIOD_HEADING + "\n" + PERIOD_TEXT)
    for wine, title in PERIOD_WINES:
        measured = figures[wine]
        configurations = measured["configurations"]
        out.write(PERIOD_WINE_TEXT % {
            "title": title, "version": measured["wine"], "mesa": measured["mesa"],
            "where": "this machine's" if wines.WINES[wine].suite is None
            else "from a chroot of its own",
            "arch": wines.WINES[wine].arch[3:], "date": measured["date"],
            "commit": measured["commit"], "cpus": ",".join(map(str, measured["cpus"])),
            "load": "%.1f when it began, %.1f when it ended" % tuple(measured["load"]),
            "pinned": 100 * measured["busy"]["pinned"], "others": 100 * measured["busy"]["others"],
            "count": len(next(iter(configurations.values()))["hud"]),
            "window": measured["window"]})
        out.write(markdown(["configuration", "HUD period", "floor period", "HUD / floor",
                            "HUD CPU (s per s)", "floor CPU (s per s)", "CPU beyond the floor"],
                           period_rows(configurations)))
        out.write(SETTING_TEXT)
        out.write(markdown(["setting", "HUD period", "HUD CPU (s per s)",
                            "floor period", "floor CPU (s per s)"],
                           setting_rows(configurations)))
        out.write("\n")
    out.write(PERIOD_AFTER_TEXT)
    return out.getvalue()


def with_section(text, section):
    """The page's text with its frame periods' section (from its heading to
    the next section's) replaced by `section`, or with it before the game's
    cost when it has none yet."""
    start = text.find(PERIOD_HEADING)
    if start < 0:
        start = end = text.find(GAME_COST_HEADING)
    else:
        ends = [text.find(heading, start + 1) for heading in (GAME_COST_HEADING, HOST_HEADING)]
        end = min([at for at in ends if at >= 0] + [len(text)])
    if start < 0:
        start = end = len(text)
    return text[:start] + section + text[end:]


def page(text, measured, loads):
    hardware, software = machine()
    return PAGE_HEAD % {"date": datetime.date.today().isoformat(), "commit": measured,
                        "hardware": hardware, "software": software,
                        "load": "%.1f when the run began, %.1f when it ended" % loads} + text


PAGE_HEAD = """# Figures

What the HUD costs, as `bash tools/benchmark-hud.sh` measured it. That
command wrote this page; running it again refreshes every figure here.
Figures are medians, not goals: a benchmark prints them, no test checks them.

- **When:** %(date)s, at commit %(commit)s
- **Machine:** %(hardware)s
- **Software:** %(software)s
- **Load:** one-minute load average %(load)s; other programs share the
  machine, and a busy one stretches every program's frames and the game's
  gaps alike

Each configuration is measured against the floor program on the same
Direct3D 9 and with the same settings; the floor only creates a device and
then clears, presents and sleeps 20 ms in a loop. The configurations take
turns run by run; loads are measured attached to a game playing a drive.
"""

WINE_TEXT = """
## Under Wine

Medians of %(count)d runs (%(seconds)g s windows):

"""

CAUSES_TEXT = """

**Wine's command-stream thread spins.** With it off (`WINE_D3D_CONFIG=csmt=0`,
for the HUD's process alone, and the floor's), most of a wined3d program's
CPU goes: it is that thread waiting for work, not drawing. The frames are
then drawn on the HUD's own thread, which makes each pass longer on
llvmpipe. The launcher sets it, on Wine 10 too (the frame periods' section
below measures both ways on Wine 8 and Wine 10).

**Memory, and what is not the program's own.** Resident memory counts every
shared page a process maps (fonts, DLLs, Mesa) in full; proportional memory
(PSS) shares each among the processes that map it; private memory here is
what the process alone has written (`Private_Dirty` of
`/proc/PID/smaps_rollup`; a library's clean pages would count as private
too while no other process maps them, so they are left out). The HUD's
private memory with one cause taken away (medians of %(count)d):

"""

CAUSES_AFTER_TEXT = """

- Under wined3d, 64 MiB is one chunk: Mesa's llvmpipe makes it resident for
  OpenGL buffer storage the first time a frame draws from user memory, which
  D3DX's text and the line fallback both do. Without `GL_ARB_buffer_storage`
  it is gone; the floor draws nothing from user memory and never has it.
- Under DXVK, part is its shader-compiler threads (one for each core but
  one); with one, it is gone.
- What is left above the floor comes with what the floor does not have:
  D3DX 9 (`d3dx9_36.dll`, its font with GDI's glyphs) and the drawing
  itself; the HUD's own data is a few hundred bytes.
"""

LAUNCHER_TEXT = """
## As the launcher starts it

The HUD attached, started plainly and by `launcher/tavrel-hud-linux.sh`, in
the same run (the launcher's settings on this machine's Wine 8: `csmt=0` on
wined3d; on DXVK one compiler thread, no state cache and no log), medians of %(count)d:

"""

START_TEXT = """

**The launcher's own start-up**, from its start (from a shell with no Wine
variables, given the HUD's path) to its exec of the HUD's Wine beside the
stand-in game under Wine (benchmarks/launcher_start.py; the exec seen as
the launcher's process turning into Wine's loader), the checkout's launcher
and the bash one of commit %(baseline)s taking turns, %%(count)d runs each:

""" % {"baseline": launcher_start.BASELINE}

START_NOTE = """

The start-up times are those of a program started beside others already
running in the prefix, so Wine's server is up.
"""

PERIOD_HEADING = "\n## Frame periods beside the floor"
PERIOD_TEXT = """
**How they are measured.** The overlay cycle sleeps 20 ms after each
attached frame, and under Wine each `Sleep` is one `pselect6` call on the
program's first thread (made again with what is left when a signal cuts it
short). `benchmarks/periods.py` stamps those calls from the kernel's own
tracepoints (`raw_syscalls:sys_enter` and `sys_exit`, filtered to that
thread and those calls, in a tracefs instance of its own; as root), which
stop no thread: strace, which timed them before, stopped the thread at each
of its system calls and lengthened the HUD's frames more than the floor's,
since the HUD makes more calls a frame. A sleep of 15 to 60 ms marks a frame
(a detached pass sleeps 100 ms); the period is the median gap between the
starts of successive sleeps: the sleep, the reads and one frame. The CPU is
the whole process's over the same window. The HUD is attached to the
stand-in game playing a drive; the floor and the HUD have the same
settings. Everything runs pinned to a few cores (the least busy when the run
began), and the floor and the HUD take turns: in each run, each
configuration's floor and HUD one after the other, the order alternating
from run to run, so that the machine's load falls on both alike. A ratio or
a difference is the median of each run's own pair, the lowest and the
highest of the runs in brackets. Other programs shared the machine; a busy
core stretches frames and adds CPU to both programs alike, and the spread
says how far the runs agree.
"""

PERIOD_WINE_TEXT = """
### %(title)s

%(version)s, %(where)s, in %(arch)s-bit prefixes; Mesa %(mesa)s; measured
%(date)s at commit %(commit)s, pinned to cores %(cpus)s; one-minute load
average %(load)s; the pinned cores %(pinned).0f%% busy over the run (its own
programs included), the machine's other cores %(others).0f%%. Medians of
%(count)d runs of %(window)g s:

"""

SETTING_TEXT = """

Each setting the launcher may add against the backend's default, in the
same runs (the setting's figure less the default's, run by run):

"""

# (the backend's default, the launcher's setting) among periods.py's
# configurations.
SETTING_PAIRS = (("wined3d", "wined3d csmt=0"), ("dxvk", "dxvk, the launcher's settings"))

PERIOD_AFTER_TEXT = """
This is what decides that the launcher sets `csmt=0` on Wine 10 as on
Wine 8: on Wine 8 it takes away most of the CPU of both programs, the
command-stream thread's spinning; on Wine 10, whose thread sleeps while it
waits, it takes away part of what the HUD costs beyond the floor, and none of
the floor's own. On both it lengthens each frame a little, the floor's as
much as the HUD's ([linux.md](linux.md)).

`bash tools/benchmark-hud.sh --only-periods` measures this section again
alone.
"""

GAME_COST_HEADING = "\n## What the HUD's reads cost the game"
HOST_HEADING = "\n## On the host"

GAME_COST_TEXT = """
## What the HUD's reads cost the game

Each attached pass the HUD makes three `ReadProcessMemory` calls on the
game: the stage's pointer slot, the steering divisor, and the five inputs in
one 20-byte read. Whether a read stops the game depends on the Wine it runs
on (below). Where it does, the player feels the game's main thread standing
still, and that is measured from the game's own clock.

`standin-game.exe --frame-loop` runs as a game's main thread does: it owns
the game's window and spins from frame to frame reading
`QueryPerformanceCounter`, pumping its messages once a 60 Hz frame (the time
in the pump is not counted). Every gap of 20 µs or more between two clock
reads goes into a histogram, which its `stalls` command prints and starts
again; on a quiet machine a read stops the game for about 25 to 100 µs, so a
cut-off at 50 µs would miss about half of the stops. `benchmarks/gamestall.py` measures the
game with nothing beside it, beside the floor program and beside the HUD
showing its inputs, in turn in every run, on both backends. An "above
nothing" figure is the median over the runs of each run's difference from
that run's nothing row. %(wine)s, medians of %(count)d runs of %(seconds)g s:

"""

GAME_COST_AFTER_TEXT = """

One gap for each read, three reads a pass: that is what a player feels on a
Wine that stops the game for a read. A pass comes as soon as the last one's
frame and 20 ms sleep are over, so the quicker the HUD draws, the more
reads a second and the longer the game stands still each second, up to
about 150 reads a second at the sleep's own pace. The backend makes no
difference (the stops come from the reads, not the drawing), and the floor
program, a second Direct3D 9 program that reads nothing, adds nothing
beyond the noise of the nothing row. On a busy machine gaps of milliseconds come with or
without the HUD, when the game's thread waits for a core; they set the
longest gap and the 99th percentile of every row alike, and each stop for a
read lasts longer.

**Why: the Wine server stops the game for each read.** Under Debian 12's
Wine 8.0, `ReadProcessMemory` asks the Wine server to do the read. The
server attaches with `ptrace` to the first of the game's threads still
alive (its main thread), waits for it to stop, reads (through
`/proc/PID/mem` for more than three words, a word at a time otherwise) and
detaches. `benchmarks/gamestop.py` traces those calls with `perf` (as root,
with Debian's `linux-perf`): the server's time from `PTRACE_ATTACH` to
`PTRACE_DETACH`, with the game's main thread spinning as above or sleeping
on its commands, medians of the same runs:

"""

WHICH_WINE_ROWS = (
    ("Wine's own up to the release that brought `process_vm_readv` to the server "
     "(Debian 12's 8.0 included; the 10.17 sources still stop)",
     "the Wine server, with `ptrace` as above", "once for each read"),
    ("Wine's own since then", "the Wine server, with `process_vm_readv`",
     "no; the server falls back to `ptrace` only where that call fails with `ENOSYS` or "
     "`EPERM`, and then keeps to `ptrace` for as long as it runs"),
    ("Proton's", "the HUD's own process: its `ntdll` asks the server only for the game's Unix "
     "process id, then calls `process_vm_readv` itself",
     "never: if the call is refused the read fails, with no fall back to `ptrace`"),
)

WHICH_WINE_TEXT = """
Against a sleeping game each stop takes the server longer, and varies a
great deal, since the thread has to be woken before it can stop; but a
thread asleep through its stop loses nothing. A game's main thread is
running when the HUD reads it, so what the game feels is the spinning row,
which agrees with the game's own figure above.

**Which Wine stops the game at all** (from Wine's and Proton's sources):

%(table)s

So the figures above are what a player feels on an older Wine; under Proton
the stall is zero by construction. The launcher starts the HUD with the
game's own Wine, so a Proton game is read by Proton's `ntdll`.
"""

HOST_TEXT = """
## On the host

Medians of 5:

"""

HOST_AFTER_TEXT = """

On the host a pass is almost all the host platform's software rasteriser
filling the frame; `Sleep` there only moves the host platform's clock. A
sweep row counts the program's conversion and the integer reference it is
checked against, word by word, on every core of the machine above.
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--windows-build", required=True)
    parser.add_argument("--host-build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--window", type=float, default=5.0,
                        help="seconds over which a load is measured")
    parser.add_argument("--no-sweep", action="store_true",
                        help="leave out the exhaustive sweep (minutes on few cores)")
    parser.add_argument("--no-host", action="store_true",
                        help="only the Wine figures")
    parser.add_argument("--no-game-cost", action="store_true",
                        help="leave out what the HUD's reads cost the game")
    parser.add_argument("--no-periods", action="store_true",
                        help="leave out the frame periods beside the floor")
    parser.add_argument("--only-periods", action="store_true",
                        help="only the frame periods beside the floor, written over their part "
                        "of the page")
    parser.add_argument("--page", default=PAGE, help="the page to write (docs/figures.md)")
    parser.add_argument("--no-page", action="store_true", help="print the tables only")
    options = parser.parse_args()
    windows_build = os.path.abspath(options.windows_build)
    if options.only_periods:
        text = period_tables(period_figures(windows_build, options.runs))
        print(text)
        if not options.no_page:
            with open(options.page) as old:
                kept = old.read()
            with open(options.page, "w") as out:
                out.write(with_section(kept, text))
            print("\nwritten: " + options.page)
        return
    if not options.host_build:
        parser.error("--host-build is needed but with --only-periods")
    # The commit measured is the one checked out when the run began.
    measured = commit()
    load_at_start = os.getloadavg()[0]
    runs, causes, launched = wine_figures(os.path.abspath(options.windows_build), options.runs,
                                          options.window)
    bad_exits = [run["hud exit code"] for name in runs for run in runs[name]
                 if run["hud exit code"] != 0]
    bad_exits += [run["hud exit code"] for backend in launched for run in launched[backend]
                  if run["hud exit code"] != 0]
    host = {} if options.no_host else host_figures(os.path.abspath(options.host_build),
                                                   not options.no_sweep)
    cost = None if options.no_game_cost else game_cost_figures(
        os.path.abspath(options.windows_build), options.runs, options.window)
    starts = launcher_start.measure(os.path.abspath(options.windows_build))
    periods = None if options.no_periods else period_figures(windows_build, options.runs)
    text = tables(runs, causes, launched, host, options.window, cost, starts,
                  periods)
    print(text)
    if not options.no_page:
        with open(options.page, "w") as out:
            out.write(page(text, measured, (load_at_start, os.getloadavg()[0])))
        print("\nwritten: " + options.page)
    if bad_exits:
        print("\nTavrelHud.exe ended with exit codes %s after WM_CLOSE" % bad_exits)
        raise SystemExit(1)


if __name__ == "__main__":
    main()
