"""launcher/tavrelhud/flow.py's start of a HUD from a terminal: the HUD is
the launcher's child, which the launcher waits for and whose status it ends
with; a HUD that ends before its window came is said with that status and
its likeliest cause; signals sent to the launcher reach the HUD. Stand-in
HUDs (sh, sleep) on an Xvfb of the test's own, where no HUD window comes."""

import os
import signal
import subprocess
import sys
import time

import pytest

import xserver
from tavrelhud import flow

# The launcher's package folder, for the launcher's own python3.
LAUNCHER_DIR = os.path.dirname(os.path.dirname(os.path.abspath(flow.__file__)))

CAUSE = "d3dx9_36.dll is missing"
PREFIX = "tavrel-hud-linux: "
# The launcher's start of a HUD, in a python3 of its own, so that its forks,
# its wait and its end by a signal are its own.
RUN_BESIDE = """
import os, sys
from tavrelhud import flow
from tavrelhud.records import Exec

print(os.getpid(), flush=True)
action = Exec(tuple(sys.argv[2:]), dict(os.environ, DISPLAY=sys.argv[1]),
              early_cause=%r)
sys.exit(flow.run_beside(action))
""" % CAUSE
ENDS_WITHIN = 20


@pytest.fixture(scope="module")
def server():
    process, name = xserver.start_server()
    yield name
    xserver.stop_server(process)


def default_signals():
    """A signal ignored where the tests run (SIGHUP under nohup) stays
    ignored through exec, by the launcher and by its stand-in HUD: here
    they start with the signals' default actions, as from a terminal."""
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, signal.SIG_DFL)


def launcher(server, hud):
    return subprocess.Popen([sys.executable, "-c", RUN_BESIDE, server, *hud],
                            env=dict(os.environ, PYTHONPATH=LAUNCHER_DIR),
                            preexec_fn=default_signals, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


# (the HUD, the launcher's status (a signal's: negative), the parts of its
#  line in order, None: no line)
ENDS = (
    (["sh", "-c", "exit 53"], 53, ("the HUD ended with status 53, ", " s after its start: "
                                   "likely " + CAUSE)),
    (["sh", "-c", "exit 1"], 1, ("the HUD ended with status 1, ",)),
    (["sh", "-c", "exit 0"], 0, None),
    # Said already by the launcher's child, which could not run it.
    (["/nonexistent/wine"], 127, ("cannot run /nonexistent/wine",)),
    (["sh", "-c", "kill -TERM $$"], -signal.SIGTERM, None),
    (["sh", "-c", "kill -INT $$"], -signal.SIGINT, None),
    # Told by the status alone, with no dump of the launcher's.
    (["sh", "-c", "kill -SEGV $$"], 128 + signal.SIGSEGV, None),
)


@pytest.mark.parametrize("hud, status, says", ENDS)
def test_the_launcher_ends_with_its_huds_status(server, hud, status, says):
    process = launcher(server, hud)
    _, errors = process.communicate(timeout=ENDS_WITHIN)
    assert process.returncode == status, errors
    lines = [line for line in errors.splitlines() if line.startswith(PREFIX)]
    if says is None:
        assert lines == [], errors
    else:
        assert len(lines) == 1, errors
        at = 0
        for part in says:
            at = lines[0].find(part, at)
            assert at >= 0, (part, errors)


def children(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as listed:
        return [int(child) for child in listed.read().split()]


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_a_signal_sent_to_the_launcher_ends_its_hud(server, signum):
    process = launcher(server, ["sleep", "60"])
    pid = int(process.stdout.readline())
    assert pid == process.pid
    deadline = time.monotonic() + ENDS_WITHIN
    while not children(pid) or b"sleep" not in open(
            f"/proc/{children(pid)[0]}/cmdline", "rb").read():
        assert time.monotonic() < deadline, "the HUD did not start"
        time.sleep(0.01)
    hud = children(pid)[0]
    os.kill(pid, signum)
    _, errors = process.communicate(timeout=ENDS_WITHIN)
    # The HUD ended by the signal, and the launcher by it too.
    assert process.returncode == -signum, errors
    assert not os.path.exists(f"/proc/{hud}"), "the HUD still runs"
    assert [line for line in errors.splitlines() if line.startswith(PREFIX)] == [], errors
