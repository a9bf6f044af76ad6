"""launcher/tavrelhud/x11.py against an Xvfb of the test's own, with windows the
test makes there itself: titles matched exactly through the whole tree,
_NET_WM_PID and CARDINAL properties read and set, windows that vanish
mid-query, a server that goes away, and the overlay mark put on the HUD's
unmapped window.

Run from the top of the tree: python3 -m pytest tests/launcher/unit/test_x11.py
(pytest.ini beside it puts the launcher's folder and this one on the path)
"""

import os
import shutil
import socket
import subprocess
import sys
import threading
import time

import pytest

from tavrelhud import facts, x11
from tavrelhud.records import Facts, Game, HudFile, Options
import xserver

TITLE = "Tavrel HUD made from D3D Tutorial 03: Matrices"
OVERLAY = x11.OVERLAY_ATOM
# How long a test waits for mark_overlay where it should return at once; far
# beyond what it takes, and short of its own timeout, so a loop that missed
# the HUD's end shows as a failure instead of a hang.
RETURN_SECONDS = 10
LONG_TIMEOUT = 60.0
# Walks of the tree while another client makes and destroys windows in it.
WALKS = 300


@pytest.fixture(scope="module")
def server():
    # The module's libX11 is loaded (and made thread-safe) before this
    # process opens any connection of its own.
    assert x11._library() is not None
    process, name = xserver.start_server()
    yield name
    xserver.stop_server(process)


@pytest.fixture
def windows(server):
    maker = xserver.Windows(server)
    yield maker
    maker.close()


@pytest.fixture
def display(server):
    connection, reason = x11.connect(server)
    assert connection is not None, reason
    yield connection
    x11.close(connection)


@pytest.fixture
def hud():
    """A running process standing for the HUD."""
    process = subprocess.Popen(["sleep", "60"])
    yield process.pid
    process.kill()
    process.wait()


@pytest.mark.parametrize("wm_name, net_name, found", [
    (TITLE, None, True),
    (None, TITLE, True),
    ("Tavrel HUD (old)", TITLE, True),
    (TITLE[:-1], None, False),
    (TITLE + " 2", None, False),
    (" " + TITLE, TITLE + "\n", False),
    (TITLE.upper(), None, False),
    (None, None, False),
])
def test_windows_found_by_exact_title(display, windows, wm_name, net_name, found):
    window = windows.make(wm_name, net_name)
    expected = [window] if found else []
    assert x11.windows_titled(display, TITLE) == expected
    assert x11.top_level_titled(display, TITLE) == expected


@pytest.mark.parametrize("title, wm_name, net_name", [
    ("Café rallye", "Café rallye", None),       # WM_NAME as Latin-1 STRING
    ("Café rallye", None, "Café rallye"),       # _NET_WM_NAME as UTF-8
    ("ラリー", None, "ラリー"),
])
def test_titles_decoded_by_their_type(display, windows, title, wm_name, net_name):
    window = windows.make(wm_name, net_name)
    assert x11.windows_titled(display, title) == [window]


def test_nested_windows_found_in_stacking_order(display, windows):
    below = windows.make(TITLE)
    frame = windows.make("frame")
    child = windows.make(TITLE, parent=frame)
    grandchild = windows.make(None, TITLE, parent=child)
    windows.make("other", parent=frame)
    assert x11.windows_titled(display, TITLE) == [below, child, grandchild]
    assert x11.top_level_titled(display, TITLE) == [below]
    windows.raise_(below)
    assert x11.windows_titled(display, TITLE) == [child, grandchild, below]


def retitle(windows, window, wm_name):
    windows.put(window, "WM_NAME", "STRING", 8, wm_name.encode("latin-1"))


# (what happens once the watch has begun, whether the window it leaves is
#  titled as watched). Each makes or changes its window after the first
# look, so that only the events heard can tell of it.
@pytest.mark.parametrize("change, found", [
    ("made, titled", True),
    ("made, titled by _NET_WM_NAME", True),
    ("made untitled, titled later", True),
    ("made inside a frame made later", True),
    ("made inside a frame there before", True),
    ("there before, retitled as the game", True),
    ("there before, retitled away", False),
    ("made, titled, destroyed", False),
    ("its frame destroyed", False),
    ("made, titled otherwise", False),
])
def test_the_watch_hears_of_windows_made_retitled_and_gone(server, windows, change, found):
    connection, reason = x11.connect(server)
    assert connection is not None, reason
    try:
        before = windows.make("other")
        frame = windows.make("frame")
        titled_before = windows.make(TITLE, parent=frame)
        assert x11.watched_titled(connection, TITLE) == [titled_before]
        windows.destroy(titled_before)
        window = None
        if change == "made, titled":
            window = windows.make(TITLE)
        elif change == "made, titled by _NET_WM_NAME":
            window = windows.make(None, TITLE)
        elif change == "made untitled, titled later":
            window = windows.make()
            retitle(windows, window, TITLE)
        elif change == "made inside a frame made later":
            window = windows.make(TITLE, parent=windows.make("frame"))
        elif change == "made inside a frame there before":
            window = windows.make(TITLE, parent=frame)
        elif change == "there before, retitled as the game":
            window = before
            retitle(windows, window, TITLE)
        elif change == "there before, retitled away":
            window = windows.make(TITLE)
            assert x11.watched_titled(connection, TITLE) == [window]
            retitle(windows, window, "Pellmire Rally - Launcher")
        elif change == "made, titled, destroyed":
            windows.destroy(windows.make(TITLE))
        elif change == "its frame destroyed":
            inner = windows.make(TITLE, parent=frame)
            assert x11.watched_titled(connection, TITLE) == [inner]
            windows.destroy(frame)
        elif change == "made, titled otherwise":
            windows.make(TITLE + " 2")
        x11.wait_for_events(connection, RETURN_SECONDS)
        assert x11.watched_titled(connection, TITLE) == ([window] if found else [])
    finally:
        x11.close(connection)


def test_two_titles_watched_on_one_connection(server, windows):
    connection, _ = x11.connect(server)
    try:
        first = windows.make(TITLE)
        assert x11.watched_titled(connection, TITLE) == [first]
        game = windows.make("Pellmire Rally - DirectX9")
        assert x11.watched_titled(connection, "Pellmire Rally - DirectX9") == [game]
        second = windows.make(TITLE)
        windows.destroy(game)
        x11.wait_for_events(connection, RETURN_SECONDS)
        assert x11.watched_titled(connection, TITLE) == sorted([first, second])
        assert x11.watched_titled(connection, "Pellmire Rally - DirectX9") == []
    finally:
        x11.close(connection)


def test_waiting_for_events_ends_with_a_window_made(server, windows):
    """The wait returns once a window is made, long before its timeout; with
    nothing happening it returns at its timeout."""
    connection, _ = x11.connect(server)
    try:
        x11.watched_titled(connection, TITLE)
        started = time.monotonic()
        x11.wait_for_events(connection, 0.2)
        assert time.monotonic() - started >= 0.2
        threading.Timer(0.1, lambda: windows.make(TITLE)).start()
        started = time.monotonic()
        x11.wait_for_events(connection, LONG_TIMEOUT)
        assert time.monotonic() - started < RETURN_SECONDS
        assert len(x11.watched_titled(connection, TITLE)) == 1
    finally:
        x11.close(connection)


@pytest.mark.parametrize("kind, form, values, expected", [
    ("CARDINAL", 32, [4242], 4242),
    ("CARDINAL", 32, [0xFFFFFFFF], 0xFFFFFFFF),
    ("CARDINAL", 32, [5, 9], 5),
    ("CARDINAL", 32, [], None),
    ("CARDINAL", 16, [7], None),
    ("STRING", 8, b"4242", None),
    ("WINDOW", 32, [4242], None),
    (None, None, None, None),
])
def test_properties_read_as_cardinals(display, windows, kind, form, values, expected):
    window = windows.make(TITLE)
    if kind is not None:
        windows.put(window, "_NET_WM_PID", kind, form, values)
        windows.put(windows.root, "TAVREL_TEST_ROOT", kind, form, values)
    else:
        windows.unset(windows.root, "TAVREL_TEST_ROOT")
    assert x11.window_pid(display, window) == expected
    assert x11.cardinal(display, window, "_NET_WM_PID") == expected
    assert x11.cardinal(display, None, "TAVREL_TEST_ROOT") == expected


def test_reading_a_missing_atom_does_not_create_it(display, windows):
    name = f"TAVREL_NEVER_SET_{os.getpid()}"
    assert x11.cardinal(display, None, name) is None
    assert x11.cardinal(display, windows.make(TITLE), name) is None
    assert windows.atom(name, only_if_exists=True) == 0


def test_window_destroyed_after_listing(display, windows):
    window = windows.make(TITLE, pid=os.getpid())
    assert x11.windows_titled(display, TITLE) == [window]
    windows.destroy(window)
    assert x11.window_pid(display, window) is None
    assert x11.cardinal(display, window, OVERLAY) is None
    assert x11.set_cardinal(display, window, OVERLAY, 1) is False
    assert x11.windows_titled(display, TITLE) == []
    # The connection still serves after the errors.
    assert x11.window_pid(display, windows.make(TITLE, pid=77)) == 77


def test_windows_vanishing_during_the_walk(server, display, windows):
    """Windows made and destroyed while the tree is walked drop out of it;
    the one that stays is always found."""
    stays = windows.make(TITLE)
    stop = threading.Event()

    def churn():
        other = xserver.Windows(server)
        while not stop.is_set():
            frame = other.make("frame")
            other.make(TITLE, parent=other.make(TITLE, parent=frame))
            other.destroy(frame)
        other.close()

    thread = threading.Thread(target=churn)
    thread.start()
    try:
        for _ in range(WALKS):
            assert stays in x11.windows_titled(display, TITLE)
    finally:
        stop.set()
        thread.join()
    assert x11.windows_titled(display, TITLE) == [stays]


@pytest.mark.parametrize("on_root", [False, True])
@pytest.mark.parametrize("value", [1, 0, 0xFFFFFFFF])
def test_cardinal_set_and_read_back(server, display, windows, on_root, value):
    window = None if on_root else windows.make(TITLE)
    name = f"TAVREL_TEST_SET_{value}"
    assert x11.set_cardinal(display, window, name, value)
    assert x11.cardinal(display, window, name) == value
    shown = xserver.xprop(server, windows.root if on_root else window, name)
    assert shown == f"{name}(CARDINAL) = {value}"


def wait_for_zombie(process):
    for _ in range(1000):
        with open(f"/proc/{process.pid}/stat") as stat:
            if stat.read().rpartition(")")[2].split()[0] == "Z":
                return
        time.sleep(0.01)
    raise AssertionError(f"{process.pid} did not end")


def test_still_running(tmp_path):
    # A name with blanks and a parenthesis, which a parser that splits the
    # whole line, or stops at the first ")", misreads as a state.
    odd = tmp_path / "a) Z (b"
    shutil.copy("/bin/sleep", odd)
    running = subprocess.Popen([str(odd), "60"])
    ended = subprocess.Popen(["true"])
    reaped = subprocess.Popen(["true"])
    reaped.wait()
    try:
        wait_for_zombie(ended)
        assert x11.still_running(os.getpid())
        assert x11.still_running(running.pid)
        assert not x11.still_running(ended.pid)
        assert not x11.still_running(reaped.pid)
    finally:
        running.kill()
        running.wait()
        ended.wait()


def marking(server, hud_pid, timeout=LONG_TIMEOUT):
    """mark_overlay in a thread: the thread, and a list that gets its answer."""
    answer = []
    thread = threading.Thread(target=lambda: answer.append(
        x11.mark_overlay(server, TITLE, hud_pid, timeout=timeout)))
    thread.start()
    return thread, answer


def test_marks_the_unmapped_window_as_it_appears(server, windows, hud):
    nested_parent = windows.make("frame", mapped=True)
    nested = windows.make(TITLE, parent=nested_parent)
    longer = windows.make(TITLE + " 2")
    thread, answer = marking(server, hud)
    time.sleep(0.2)
    window = windows.make(TITLE)
    thread.join(RETURN_SECONDS)
    assert answer == [None]
    assert xserver.xprop(server, window, OVERLAY) == f"{OVERLAY}(CARDINAL) = 1"
    assert not xserver.mapped(server, window)
    for other in (nested, longer):
        assert "not found" in xserver.xprop(server, other, OVERLAY)


def test_skips_a_window_already_marked(server, windows, hud):
    other_hud = windows.make(TITLE)
    windows.put(other_hud, OVERLAY, "CARDINAL", 32, [1])
    window = windows.make(TITLE)
    assert x11.mark_overlay(server, TITLE, hud, timeout=LONG_TIMEOUT) is None
    assert xserver.xprop(server, window, OVERLAY) == f"{OVERLAY}(CARDINAL) = 1"


@pytest.mark.parametrize("present", ["nothing", "marked", "longer title", "nested"])
def test_gives_up_after_the_timeout(server, windows, hud, present):
    if present == "marked":
        windows.put(windows.make(TITLE), OVERLAY, "CARDINAL", 32, [1])
    elif present == "longer title":
        windows.make(TITLE + " 2")
    elif present == "nested":
        windows.make(TITLE, parent=windows.make("frame"))
    started = time.monotonic()
    reason = x11.mark_overlay(server, TITLE, hud, timeout=0.3)
    assert time.monotonic() - started >= 0.3
    assert reason == (f'no window titled "{TITLE}" on {server} within 0.3 s: '
                      "the HUD is not marked as gamescope's overlay")


@pytest.mark.parametrize("how", ["zombie", "reaped", "ends while waiting"])
def test_returns_once_the_hud_has_ended(server, how):
    process = subprocess.Popen(["sleep", "0.3" if how == "ends while waiting" else "0"])
    if how == "zombie":
        wait_for_zombie(process)
    elif how == "reaped":
        process.wait()
    try:
        thread, answer = marking(server, process.pid)
        thread.join(RETURN_SECONDS)
        # Said as such: a HUD that ends before its window has failed to start.
        assert answer == [x11.HUD_ENDED]
    finally:
        process.wait()


def unserved_display():
    number = 200
    while os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
        number += 1
    return f":{number}"


@pytest.mark.parametrize("library, name, expected", [
    ("libX11-absent.so.6", ":0", "libX11-absent.so.6 is not on this system"),
    (x11.LIBRARY, unserved_display(), f"display {unserved_display()} does not answer"),
    (x11.LIBRARY, None, "DISPLAY is not set"),
])
def test_connect_gives_a_reason(monkeypatch, library, name, expected):
    monkeypatch.setattr(x11, "LIBRARY", library)
    monkeypatch.delenv("DISPLAY", raising=False)
    assert x11.connect(name) == (None, expected)
    assert x11.mark_overlay(name, TITLE, os.getpid(), timeout=0) == expected


def test_a_display_that_never_answers_leaves_the_next_one_to_open(tmp_path):
    # A socket that takes the connection and never answers (a hung or
    # stopped server), then a display that answers, in one process, as the
    # launcher looks among the X sockets for gamescope's first display.
    number = int(unserved_display()[1:])
    silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    silent.bind(f"/tmp/.X11-unix/X{number}")
    silent.listen(8)
    process, name = xserver.start_server()
    try:
        assert x11.connect(f":{number}") == (
            None, f"display :{number} does not answer within {x11.CONNECT_SECONDS:g} s")
        display, reason = x11.connect(name)
        assert reason is None
        x11.close(display)
    finally:
        silent.close()
        os.unlink(f"/tmp/.X11-unix/X{number}")
        xserver.stop_server(process)


# Run in a process of its own, as Xlib ends the process when the server goes
# unless the exit handler holds it back.
SERVER_GONE = """
import sys, threading
from tavrelhud import x11
name, title = sys.argv[1], sys.argv[2]
display, reason = x11.connect(name)
answer, opened, connect = [], threading.Event(), x11.connect
x11.connect = lambda name: (connect(name), opened.set())[0]
thread = threading.Thread(target=lambda: answer.append(x11.mark_overlay(name, title, 1)))
thread.start()
opened.wait()
print("ready", flush=True)
sys.stdin.readline()
print(x11.windows_titled(display, title), x11.window_pid(display, 1),
      x11.set_cardinal(display, None, "X", 1), x11.gone(display))
thread.join()
print(answer[0])
x11.close(display)
"""


@pytest.mark.skipif(not hasattr(x11._library(), "XSetIOErrorExitHandler"),
                    reason="libX11 before 1.7 ends the process when the server goes")
def test_server_going_away_leaves_the_process_running():
    process, name = xserver.start_server()
    # The folder the launcher's package was found in.
    launcher = os.path.dirname(os.path.dirname(os.path.abspath(x11.__file__)))
    client = subprocess.Popen([sys.executable, "-c", SERVER_GONE, name, TITLE],
                              env=dict(os.environ, PYTHONPATH=launcher),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert client.stdout.readline() == "ready\n"
        xserver.stop_server(process)
        out, _ = client.communicate("go\n", timeout=RETURN_SECONDS)
    finally:
        client.kill()
        process.kill()
    assert client.returncode == 0
    assert out.splitlines() == [
        "[] None False True",
        f"display {name} went away: the HUD is not marked as gamescope's overlay"]


GAME = "Pellmire Rally - DirectX9"
TRANSIENT = x11.TRANSIENT_ATOM


def transient_for(server, window):
    """The window WM_TRANSIENT_FOR names, as xprop shows it; None if unset."""
    shown = xserver.xprop(server, window, TRANSIENT)
    if "window id #" not in shown:
        return None
    return int(shown.rsplit("#", 1)[1], 16)


def wait_for(check, seconds=RETURN_SECONDS):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.02)
    return False


def keeping(server, hud_pid, game_window, timeout=LONG_TIMEOUT):
    """keep_transient in a thread: the thread, and a list that gets its answer."""
    answer = []
    thread = threading.Thread(target=lambda: answer.append(x11.keep_transient(
        server, TITLE, hud_pid, GAME, game_window, timeout=timeout)))
    thread.start()
    return thread, answer


@pytest.fixture
def kept(server, windows):
    """A HUD process, its window appearing unmapped once keep_transient
    runs, and the game's window: (hud process, HUD window, game window,
    the thread, its answer). Ends the HUD and waits for the thread."""
    game = windows.make(GAME, pid=4242, mapped=True)
    hud = subprocess.Popen(["sleep", "60"])
    thread, answer = keeping(server, hud.pid, game)
    time.sleep(0.2)
    window = windows.make(TITLE, pid=hud.pid)
    try:
        assert wait_for(lambda: transient_for(server, window) == game)
        yield hud, window, game, thread, answer
    finally:
        hud.kill()
        hud.wait()
        thread.join(RETURN_SECONDS)
    assert not thread.is_alive()


def test_transient_for_the_game_while_unmapped(server, windows, kept):
    hud, window, game, thread, answer = kept
    assert not xserver.mapped(server, window)
    assert thread.is_alive()  # kept beside the HUD
    hud.kill()
    hud.wait()
    thread.join(RETURN_SECONDS)
    assert answer == [None]


def test_the_mark_follows_the_games_next_window(server, windows, kept):
    hud, window, game, thread, answer = kept
    # A second game window while the first is there, and a frame titled as
    # the game's without a process: the mark stays.
    second = windows.make(GAME, pid=4343, mapped=True)
    windows.make(GAME, mapped=True)
    time.sleep(0.3)
    assert transient_for(server, window) == game
    windows.destroy(game)
    assert wait_for(lambda: transient_for(server, window) == second)
    windows.destroy(second)
    time.sleep(0.3)
    assert transient_for(server, window) == second  # nothing to move it to
    restarted = windows.make(GAME, pid=4444, mapped=True)
    assert wait_for(lambda: transient_for(server, window) == restarted)
    assert thread.is_alive()


def test_the_mark_written_again_for_a_window_of_the_same_number(server, windows, kept):
    """The game started again may get its old window's number (X numbers a
    new client's windows from the lowest free base, here the old game's);
    the mark is written again all the same, for the window manager to read
    it anew."""
    hud, window, game, thread, answer = kept
    windows.destroy(game)
    again = xserver.Windows(server)
    first = again.make(GAME, pid=4545, mapped=True)
    assert wait_for(lambda: transient_for(server, window) == first)
    again.close()
    windows.watch(window)
    time.sleep(0.3)
    assert windows.property_changes() == 0
    again = xserver.Windows(server)
    try:
        restarted = again.make(GAME, pid=4646, mapped=True)
        assert restarted == first
        assert wait_for(lambda: windows.property_changes() >= 1)
        assert transient_for(server, window) == restarted
    finally:
        again.close()


def test_a_mark_taken_off_is_put_back(server, windows, kept):
    hud, window, game, thread, answer = kept
    windows.unset(window, TRANSIENT)
    assert wait_for(lambda: transient_for(server, window) == game)
    other = windows.make("another program")
    windows.put(window, TRANSIENT, "WINDOW", 32, [other])
    assert wait_for(lambda: transient_for(server, window) == game)


@pytest.mark.parametrize("others", ["already transient", "another process's"])
def test_the_huds_own_window_is_marked(server, windows, hud, others):
    """Of the windows titled as the HUD's, one transient for a window
    already (another HUD's) is left alone, and the HUD process's own is
    taken over one of another process."""
    game = windows.make(GAME, pid=4242, mapped=True)
    other = windows.make(TITLE, pid=hud + 1)
    if others == "already transient":
        elsewhere = windows.make(GAME, pid=99, mapped=True)
        windows.put(other, TRANSIENT, "WINDOW", 32, [elsewhere])
    own = windows.make(TITLE, pid=hud)
    thread, answer = keeping(server, hud, game)
    try:
        assert wait_for(lambda: transient_for(server, own) == game)
        assert transient_for(server, other) == (elsewhere if others == "already transient"
                                                else None)
    finally:
        subprocess.run(["kill", str(hud)])
        thread.join(RETURN_SECONDS)
    assert answer == [None]


def test_no_hud_window_within_the_timeout(server, windows, hud):
    game = windows.make(GAME, pid=4242, mapped=True)
    windows.make(TITLE + " 2")
    windows.make(TITLE, parent=windows.make("frame"))
    reason = x11.keep_transient(server, TITLE, hud, GAME, game, timeout=0.3)
    assert reason == (f'no window titled "{TITLE}" on {server} within 0.3 s: '
                      "the HUD is not kept above the game's window (WM_TRANSIENT_FOR)")


@pytest.mark.parametrize("how", ["reaped", "ends while waiting"])
def test_keeping_returns_once_the_hud_has_ended(server, windows, how):
    game = windows.make(GAME, pid=4242, mapped=True)
    process = subprocess.Popen(["sleep", "0.3" if how == "ends while waiting" else "0"])
    if how == "reaped":
        process.wait()
    try:
        thread, answer = keeping(server, process.pid, game)
        thread.join(RETURN_SECONDS)
        assert answer == [x11.HUD_ENDED]
    finally:
        process.wait()


def test_keeping_without_a_display_says_why(monkeypatch):
    monkeypatch.delenv("DISPLAY", raising=False)
    assert x11.keep_transient(unserved_display(), TITLE, os.getpid(), GAME, 1, timeout=0) == (
        f"display {unserved_display()} does not answer: "
        "the HUD is not kept above the game's window (WM_TRANSIENT_FOR)")


def test_ancestors_and_titles(display, windows):
    frame = windows.make("frame")
    desktop = windows.make("rally - Wine Desktop", parent=frame)
    game = windows.make(None, GAME, parent=desktop)
    assert x11.ancestors(display, game) == [desktop, frame]
    assert x11.ancestors(display, frame) == []
    assert [x11.title(display, w) for w in (game, desktop, windows.make())] == [
        GAME, "rally - Wine Desktop", None]
    windows.destroy(frame)
    assert x11.ancestors(display, game) == []


EXPLORER = r"C:\windows\system32\explorer.exe /desktop=rally,1280x720 Z:\rally.exe"
SETTINGS = ('[Software\\\\Wine\\\\Explorer] 1700000000\n#time=1\n"Desktop"="Lutris"\n\n'
            '[Software\\\\Wine\\\\Explorer\\\\Desktops] 1700000000\n"Lutris"="800x600"\n')


@pytest.mark.parametrize("desktop_title, line, registry, expected", [
    # (the desktop window's title, its process's command line as Wine shows
    #  it, the prefix's user.reg, what is found)
    ("rally - Wine desktop", EXPLORER, "", ("rally", "rally,1280x720", "Default")),
    ("rally - Wine Desktop", EXPLORER, SETTINGS, ("rally", "rally,1280x720", "Lutris")),
    # Told no name (the registry's desktop for the game): the title's.
    ("rally - Wine desktop", r"C:\windows\system32\explorer.exe /desktop", "",
     ("rally", None, "Default")),
    # Wine 10's title for the default desktop, and a title in other words.
    ("Wine Desktop", r"C:\windows\system32\explorer.exe /desktop", SETTINGS,
     ("Lutris", None, "Lutris")),
    ("Bureau de Wine", EXPLORER, "", ("rally", "rally,1280x720", "Default")),
    # A window of another program's, whatever its title.
    ("rally", EXPLORER.replace("explorer", "rally"), "", (None, None, "Default")),
    ("rally - Wine desktop", "sleep 60", "", ("rally", None, "Default")),
])
def test_the_desktop_a_window_sits_in(server, windows, tmp_path, desktop_title, line, registry,
                                      expected):
    process = subprocess.Popen(["bash", "-c", 'exec -a "$0" sleep 60', line],
                               env={"WINEPREFIX": str(tmp_path)})
    try:
        # Until the exec: bash's own command line holds the line too.
        while not xserver.command_line(process.pid).startswith(line.encode()[:20]):
            time.sleep(0.001)
        (tmp_path / "user.reg").write_text(registry)
        desktop = windows.make(desktop_title, pid=process.pid, mapped=True)
        game = windows.make(GAME, pid=4242, parent=windows.make("frame", parent=desktop))
        state = Facts(Options(), {"DISPLAY": server}, "/x", HudFile("/x"),
                      game=Game(process.pid, environ={"WINEPREFIX": str(tmp_path)}))
        assert tuple(facts.desktop(state, game)) == expected
        assert tuple(facts.desktop(state, desktop)) == (None, None, expected[2])
    finally:
        facts.close_displays()
        process.kill()
        process.wait()


@pytest.mark.parametrize("how", ["shows", "shows nested", "already there", "the HUD ends",
                                 "never"])
def test_waiting_for_the_huds_window(server, windows, how):
    """Where there is no mark to make, the HUD's window waited for anywhere
    on the display (inside a Wine desktop's window), or the HUD's end."""
    if how == "already there":
        windows.make(TITLE)
    answer = []
    process = subprocess.Popen(["sleep", "0.3" if how == "the HUD ends" else "60"])
    thread = threading.Thread(target=lambda: answer.append(x11.wait_for_window(
        server, TITLE, process.pid, timeout=0.6 if how == "never" else LONG_TIMEOUT)))
    started = time.monotonic()
    thread.start()
    try:
        time.sleep(0.2)
        if how.startswith("shows"):
            windows.make(TITLE, parent=windows.make("rally - Wine desktop")
                         if how == "shows nested" else None)
        thread.join(RETURN_SECONDS)
    finally:
        process.kill()
        process.wait()
    assert answer == [x11.HUD_ENDED if how == "the HUD ends" else None]
    if how == "never":
        assert time.monotonic() - started >= 0.6
