#!/usr/bin/python3
"""A fake of the launcher service that Steam's runtime container runs
beside a game: it runs COMMAND (the game) as its child, takes the app's name
and an instance name on the D-Bus session bus, and starts what a client asks
for with its own environment, which is the game's.

    fake_launcher_service.py --bus-name=com.steampowered.App123 -- COMMAND...

The interface is this project's own (com.tavrel.FakeLauncher1 at
/com/tavrel/FakeLauncher), spoken by fake_launch_client.py. As the real
service does, it ends what a client started once that client leaves the
bus, ends everything it started once COMMAND ends, and then exits with
COMMAND's status. Standard output is COMMAND's alone. Debian's python3-dbus
and python3-gi.
"""

import ctypes
import os
import signal
import subprocess
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

INTERFACE = "com.tavrel.FakeLauncher1"
OBJECT_PATH = "/com/tavrel/FakeLauncher"
# How long a launched program has to end after SIGINT, before SIGKILL.
TERM_GRACE_MS = 2000
PR_SET_PDEATHSIG = 1
LIBC = ctypes.CDLL(None, use_errno=True)


def end_with_the_service():
    """In a child before exec: SIGTERM when the service itself goes, even
    by SIGKILL."""
    LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def note(text):
    print("fake-launcher-service: " + text, file=sys.stderr, flush=True)


def end_group(process):
    """SIGINT to the process group a launch leads, as the real service
    sends, and SIGKILL if it stays."""
    if process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGINT)
    except ProcessLookupError:
        return

    def kill():
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        return False

    GLib.timeout_add(TERM_GRACE_MS, kill)


class Launcher(dbus.service.Object):
    def __init__(self, bus, loop):
        super().__init__(bus, OBJECT_PATH)
        self.bus = bus
        self.loop = loop
        # pid: (process, the client's unique name)
        self.launched = {}
        bus.add_signal_receiver(self.name_owner_changed, "NameOwnerChanged",
                                "org.freedesktop.DBus", "org.freedesktop.DBus",
                                "/org/freedesktop/DBus")

    @dbus.service.method(INTERFACE, in_signature="sasa{ss}hhh", out_signature="u",
                         sender_keyword="sender")
    def Launch(self, directory, argv, env, stdin, stdout, stderr, sender=None):
        environment = dict(os.environ)
        environment.update({str(k): str(v) for k, v in env.items()})
        if directory:
            environment["PWD"] = str(directory)
        fds = [fd.take() for fd in (stdin, stdout, stderr)]
        try:
            process = subprocess.Popen([str(a) for a in argv], cwd=str(directory) or None,
                                       env=environment, stdin=fds[0], stdout=fds[1],
                                       stderr=fds[2], start_new_session=True,
                                       preexec_fn=end_with_the_service)
        except OSError as error:
            raise dbus.exceptions.DBusException(str(error),
                                                name=INTERFACE + ".Error.Failed")
        finally:
            for fd in fds:
                os.close(fd)
        self.launched[process.pid] = (process, str(sender))
        GLib.child_watch_add(process.pid, self.ended)
        note(f"started {list(argv)} as {process.pid} for {sender}")
        return dbus.UInt32(process.pid)

    @dbus.service.signal(INTERFACE, signature="ui")
    def Exited(self, pid, status):
        pass

    def ended(self, pid, wait_status):
        process, _ = self.launched.pop(pid, (None, None))
        if process is None:
            return
        process.returncode = os.waitstatus_to_exitcode(wait_status)
        status = process.returncode if process.returncode >= 0 else 128 - process.returncode
        self.Exited(dbus.UInt32(pid), dbus.Int32(status))

    def name_owner_changed(self, name, old_owner, new_owner):
        if not name.startswith(":") or new_owner:
            return
        for process, client in list(self.launched.values()):
            if client == name:
                note(f"client {name} left the bus; ending process group {process.pid}")
                end_group(process)

    def end_all(self):
        for process, _ in list(self.launched.values()):
            end_group(process)


def main():
    arguments = sys.argv[1:]
    if "--" not in arguments:
        sys.exit("usage: fake_launcher_service.py --bus-name=NAME... -- COMMAND...")
    split = arguments.index("--")
    names = [a.split("=", 1)[1] for a in arguments[:split] if a.startswith("--bus-name=")]
    command = arguments[split + 1:]
    if not names or not command:
        sys.exit("usage: fake_launcher_service.py --bus-name=NAME... -- COMMAND...")

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    launcher = Launcher(bus, loop)
    # This instance's own name, and the app's unless another instance holds
    # it already, as the real service takes them.
    held = [dbus.service.BusName(f"{names[0]}.Instance{os.getpid()}", bus, do_not_queue=True)]
    for name in names:
        try:
            held.append(dbus.service.BusName(name, bus, do_not_queue=True))
        except dbus.exceptions.NameExistsException:
            note(f"{name} is held by another service; reachable as the instance alone")

    game = subprocess.Popen(command, preexec_fn=end_with_the_service)
    result = {}

    def game_ended(pid, wait_status):
        result["status"] = os.waitstatus_to_exitcode(wait_status)
        launcher.end_all()
        GLib.timeout_add(100, lambda: wait_for_launched())

    def wait_for_launched():
        if launcher.launched:
            return True
        loop.quit()
        return False

    GLib.child_watch_add(game.pid, game_ended)
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum,
                             lambda: (os.kill(game.pid, signal.SIGTERM), True)[1])
    loop.run()
    del held
    status = result.get("status", 1)
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
