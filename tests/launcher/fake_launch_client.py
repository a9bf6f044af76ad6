#!/usr/bin/python3
"""A fake of Steam's steam-runtime-launch-client, speaking to
fake_launcher_service.py over the D-Bus session bus, with the command line
the launcher uses:

    fake_launch_client.py --list
    fake_launch_client.py --bus-name=NAME [--directory=DIR] [--env=VAR=VALUE]... -- COMMAND...

COMMAND runs as the service's child, with the service's environment and the
--env values (this client's own environment is not passed on), with this
client's standard input, output and error. The client stays until COMMAND
ends and exits with its status; if the client goes, the service ends what
it started. Debian's python3-dbus and python3-gi.
"""

import signal
import sys

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

INTERFACE = "com.tavrel.FakeLauncher1"
OBJECT_PATH = "/com/tavrel/FakeLauncher"
APP_NAMES = "com.steampowered.App"
USAGE = 125  # as env(1): the client itself could not do its work


def fail(text):
    print("fake-launch-client: " + text, file=sys.stderr)
    sys.exit(USAGE)


def parse(arguments):
    options = {"bus_name": None, "directory": "", "env": {}, "list": False}
    at = 0
    while at < len(arguments):
        argument = arguments[at]
        at += 1
        if argument == "--":
            return options, arguments[at:]
        name, equals, value = argument.partition("=")
        if name in ("--bus-name", "--directory", "--env") and not equals:
            if at == len(arguments):
                fail(f"{name} needs a value")
            value, at = arguments[at], at + 1
        if name == "--bus-name":
            options["bus_name"] = value
        elif name == "--directory":
            options["directory"] = value
        elif name == "--env":
            variable, equals, setting = value.partition("=")
            if not equals:
                fail(f"--env {value}: not VAR=VALUE")
            options["env"][variable] = setting
        elif argument == "--list":
            options["list"] = True
        else:
            fail(f"unknown argument {argument}")
    return options, []


def main():
    options, command = parse(sys.argv[1:])
    DBusGMainLoop(set_as_default=True)
    try:
        bus = dbus.SessionBus()
    except dbus.exceptions.DBusException as error:
        fail(f"no session bus: {error}")
    if options["list"]:
        for name in sorted(bus.list_names()):
            if name.startswith(APP_NAMES):
                print(f"--bus-name={name}")
        return 0
    if not options["bus_name"] or not command:
        fail("usage: --bus-name=NAME [--directory=DIR] [--env=VAR=VALUE]... -- COMMAND...")

    loop = GLib.MainLoop()
    result = {}
    started = {}

    def exited(pid, status):
        if started.get("pid") == pid:
            result["status"] = int(status)
            loop.quit()

    # Listening before launching: a short command may end at once.
    bus.add_signal_receiver(exited, "Exited", INTERFACE, options["bus_name"], OBJECT_PATH)
    try:
        launcher = dbus.Interface(bus.get_object(options["bus_name"], OBJECT_PATH), INTERFACE)
        pid = launcher.Launch(options["directory"], command, options["env"],
                              dbus.types.UnixFd(0), dbus.types.UnixFd(1), dbus.types.UnixFd(2))
    except dbus.exceptions.DBusException as error:
        fail(f"{options['bus_name']}: {error.get_dbus_message()}")
    started["pid"] = pid
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum,
                             lambda: (result.setdefault("status", 128 + signal.SIGTERM),
                                      loop.quit(), False)[2])
    loop.run()
    return result.get("status", 128)


if __name__ == "__main__":
    sys.exit(main())
