"""Running TavrelHud.exe, the floor program and the stand-in game under Wine on
a virtual X display, and reading back what the HUD shows and what it costs.
Shared by the figures script and the soak test."""

import math
import os
import select
import signal
import subprocess
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_RUN = os.path.join(REPO, "tools", "wine-run.sh")

HUD_TITLE = "Tavrel HUD made from D3D Tutorial 03: Matrices"
FLOOR_TITLE = "Tavrel floor"

# The picture, in client pixels.
GROUND = (0x88, 0xAA, 0xEE)
# 0x66000000 over the ground.
PANEL = (0x52, 0x66, 0x8F)
BLUE = (0x11, 0x33, 0xCC)
GREEN = (0x11, 0xCC, 0x33)
RED = (0xCC, 0x11, 0x33)
# Wine blends on Mesa with its own rounding; a few units either way.
COLOUR_TOLERANCE = 10
# A spot inside the panel that no bar or text ever covers.
PANEL_SPOT = (34, 15)
PEDAL_START_X = 40
STEER_CENTRE_X = 90
# Bar bands: (top, bottom, colour) for steer, throttle, brake, handbrake, clutch.
BAR_BANDS = [(22, 38, BLUE), (48, 64, GREEN), (74, 90, RED), (100, 116, RED), (126, 142, GREEN)]
BAR_SCAN_LEFT = 20
BAR_SCAN_RIGHT = 210

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def wine_env(build_dir, display, prefix_name):
    """The environment for wine-run.sh, with a prefix of our own in the build
    folder so that other Wine tests in the same build are not disturbed."""
    env = dict(os.environ)
    env["DISPLAY"] = display
    env["TAVREL_BUILD_DIR"] = build_dir
    env["WINEPREFIX"] = os.path.join(build_dir, prefix_name)
    return env


def start_display():
    """A fresh Xvfb on a free display number; (process, ":N")."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], 10)
        chunk = os.read(read_end, 16) if ready else b""
        if not chunk:
            xvfb.kill()
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def stop(process, timeout=5):
    """Ends a process we started, by its id, and reaps it."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_windows_program(env, exe, args=(), pipes=False):
    """Starts `exe` under Wine. wine-run.sh execs Wine, whose loader keeps the
    process id, so the returned process's pid is the Windows program's own."""
    pipe = subprocess.PIPE if pipes else subprocess.DEVNULL
    return subprocess.Popen(["bash", WINE_RUN, exe, *args], env=env, stdin=pipe, stdout=pipe,
                            stderr=subprocess.DEVNULL)


def prepare_prefix(env, build_dir):
    """Makes the Wine prefix (once, slow) and then keeps a Wine server of its
    own running, so that start-up figures are those of a program starting
    beside a game already running under Wine."""
    floor = start_windows_program(env, floor_exe(build_dir))
    find_window(env, FLOOR_TITLE, timeout=300)
    close_window(env, FLOOR_TITLE)
    floor.wait(30)
    quiet = {"env": env, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["wineserver", "-w"], check=False, **quiet)
    subprocess.run(["wineserver", "-p"], check=False, **quiet)


def end_prefix(env):
    """Ends the prefix's server and anything still running in our prefix."""
    subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)


def hud_exe(build_dir):
    return os.path.join(build_dir, "TavrelHud.exe")


def floor_exe(build_dir):
    return os.path.join(build_dir, "tools", "floor", "FloorHud.exe")


def game_exe(build_dir):
    return os.path.join(build_dir, "tools", "game", "standin-game.exe")


def read_line(process, timeout):
    """One line from the process's output, or None after `timeout` seconds."""
    fd = process.stdout.fileno()
    ready, _, _ = select.select([fd], [], [], timeout)
    if not ready:
        return None
    line = process.stdout.readline()
    return line.decode(errors="replace").strip() if line else None


def start_game(env, build_dir, commands=(), timeout=60):
    """Starts the stand-in game, sends `commands` at once (they wait in its
    input until it is ready) and waits for its answers to all of them."""
    game = start_windows_program(env, game_exe(build_dir), pipes=True)
    for command in commands:
        game.stdin.write((command + "\n").encode())
    game.stdin.flush()
    ready = read_line(game, timeout)
    if ready is None or not ready.startswith("ready"):
        stop(game)
        raise RuntimeError("stand-in game did not start: %r" % ready)
    for command in commands:
        answer = read_line(game, timeout)
        if answer is None or not answer.startswith("ok"):
            stop(game)
            raise RuntimeError("stand-in game refused %r: %r" % (command, answer))
    return game


def game_command(game, command, timeout=30):
    game.stdin.write((command + "\n").encode())
    game.stdin.flush()
    answer = read_line(game, timeout)
    if answer is None or not answer.startswith("ok"):
        raise RuntimeError("stand-in game answered %r to %r" % (answer, command))
    return answer


def quit_game(game, timeout=30):
    game_command(game, "quit", timeout)
    game.wait(timeout)


def find_window(env, title, timeout=30):
    """The X window id of the top-level window titled exactly `title`."""
    deadline = time.monotonic() + timeout
    while True:
        found = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], env=env,
                               capture_output=True, text=True, check=False)
        ids = found.stdout.split()
        if ids:
            return ids[-1]
        if time.monotonic() > deadline:
            raise RuntimeError("no window titled %r" % title)
        time.sleep(0.02)


def close_window(env, title):
    subprocess.run(["xdotool", "search", "--name", "^%s$" % title, "windowclose"], env=env,
                   capture_output=True, check=False)


def capture(env, window):
    """The window's client area as (width, height, rgb bytes); None when it
    cannot be read (the window went away)."""
    shot = subprocess.run(["import", "-silent", "-window", window, "ppm:-"], env=env,
                          capture_output=True, check=False)
    if shot.returncode != 0:
        return None
    return parse_ppm(shot.stdout)


def parse_ppm(data):
    # "P6 W H MAX" then the pixels, fields separated by single blanks.
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        start = position
        while not data[position:position + 1].isspace():
            position += 1
        fields.append(data[start:position])
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[position + 1:position + 1 + width * height * 3]


def pixel(image, x, y):
    width, _, rgb = image
    offset = (y * width + x) * 3
    return tuple(rgb[offset:offset + 3])


def near(colour, wanted, tolerance=COLOUR_TOLERANCE):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


def shows_panel(image):
    return image is not None and near(pixel(image, *PANEL_SPOT), PANEL)


def bar_span(image, band):
    """The first and last x of the band's colour over the band's inner rows
    (texts are white and never take a bar's colour); None for no bar."""
    top, bottom, colour = band
    xs = [x for y in range(top + 2, bottom - 2) for x in range(BAR_SCAN_LEFT, BAR_SCAN_RIGHT)
          if near(pixel(image, x, y), colour)]
    return (min(xs), max(xs)) if xs else None


def expected_spans(sample):
    """The pixels each bar covers for a sample of whole percentages: a bar
    from a to b covers the pixels whose centres lie inside it."""
    steer = sample[0]
    end = STEER_CENTRE_X + steer / 2.0
    spans = []
    if steer == 0:
        spans.append(None)
    else:
        left, right = sorted((STEER_CENTRE_X, end))
        spans.append((round_up_centre(left), round_down_centre(right)))
    for pedal in sample[1:]:
        spans.append(None if pedal == 0 else
                     (PEDAL_START_X, round_down_centre(PEDAL_START_X + pedal)))
    return spans


def round_up_centre(x):
    # The first pixel whose centre (p + 0.5) is at or right of x.
    return int(-(-(x - 0.5) // 1))


def round_down_centre(x):
    # The last pixel whose centre lies left of x.
    return int(-(-(x - 0.5) // 1)) - 1


def bars_match(image, sample, slack=1):
    """Every bar where the sample puts it, within `slack` pixels at each end;
    returns (True, "") or (False, what differs)."""
    if image is None:
        return False, "no picture"
    for band, wanted in zip(BAR_BANDS, expected_spans(sample)):
        seen = bar_span(image, band)
        if wanted is None or seen is None:
            good = wanted == seen
        else:
            good = all(abs(a - b) <= slack for a, b in zip(seen, wanted))
        if not good:
            return False, "bar at y %d..%d: saw %s, wanted %s" % (band[0], band[1], seen, wanted)
    return True, ""


def wait_for(check, timeout, interval=0.02):
    """Polls `check` until it gives something true; that value, or None."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            return None
        time.sleep(interval)


def cpu_seconds(pid):
    """User plus system CPU time of the process so far."""
    with open("/proc/%d/stat" % pid) as stat:
        # Fields after the parenthesised name; utime and stime are the 14th
        # and 15th fields of the whole line.
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for %d" % pid)


def measure_load(pid, seconds):
    """CPU seconds per wall second over `seconds`, and the median resident
    size sampled across them (KiB)."""
    samples = []
    start_cpu = cpu_seconds(pid)
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        samples.append(rss_kib(pid))
        time.sleep(0.25)
    wall = time.monotonic() - start
    cpu = cpu_seconds(pid) - start_cpu
    samples.sort()
    return cpu / wall, samples[len(samples) // 2]


def write_drive(path, seconds, step_ms=250):
    """A drive through both steering sides and every pedal, `seconds` long, in
    keyframes of "MS STEER THROTTLE BRAKE HANDBRAKE CLUTCH" (steering in the
    game's units: 127 is full lock for a divisor of 1)."""
    with open(path, "w") as drive:
        for ms in range(0, int(seconds * 1000) + 1, step_ms):
            phase = ms / 1000.0
            steer = 127.0 * math.sin(phase * 2.1)
            throttle = 0.5 + 0.5 * math.sin(phase * 3.0)
            brake = max(0.0, math.sin(phase * 1.3))
            handbrake = 1.0 if int(phase) % 4 == 3 else 0.0
            clutch = 0.5 - 0.5 * math.cos(phase * 1.7)
            drive.write("%d %.3f %.3f %.3f %.1f %.3f\n" %
                        (ms, steer, throttle, brake, handbrake, clutch))
