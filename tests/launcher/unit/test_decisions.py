"""The launcher's decisions from tables: each row a situation a player can be
in (the launcher's words, the environment, what /proc and X show of the
game, its container and display) and the action the launcher takes. The
decision asks for each fact as it needs it; a row that does not hold a fact
it is asked for fails, so that each row also shows what is looked at.

Run from the top of the tree: python3 -m pytest tests/launcher/unit/test_decisions.py
(pytest.ini beside it puts the launcher's folder on the path)
"""

import shlex
import subprocess
import unittest

from tavrelhud import decide
from tavrelhud.records import (Display, End, Exec, Facts, Game, Gamescope, HostWine,
                               HudFile, MemoryRead, Need, RunningHud, SandboxMatch, Service, Wait,
                               Window, WineDesktop, WrapperFacts, Wrap)

ENTRY = "/home/ana/TavrelHud/tavrel-hud-linux.sh"
HUD = "/home/ana/TavrelHud/TavrelHud.exe"
ODD_HUD = "/home/ana/odd 'folder' $HOME/TavrelHud.exe"
UID = 1000
DISPLAY = ":1"
OWN_NAMESPACE = "mnt:[4026531841]"
CONTAINER_NAMESPACE = "mnt:[4026532999]"
GAME_PID = 4100
# The game's prefix folder, as (device, inode).
GAME_PREFIX_ID = (2049, 1310723)
CLIENT = "/home/ana/.local/share/Steam/steamapps/common/SteamLinuxRuntime_sniper/" \
    "pressure-vessel/bin/steam-runtime-launch-client"
CALLER = {"HOME": "/home/ana", "DISPLAY": DISPLAY, "PATH": "/usr/bin:/bin",
          "WINEPREFIX": "/nonexistent/decoy", "WINEFSYNC": "1", "LD_PRELOAD": "libc.so.6"}
HOST_GAME = {"HOME": "/home/ana", "WINEPREFIX": "/home/ana/Games/rally",
             "WINELOADER": "/opt/wine/bin/wine", "WINEESYNC": "1"}
STEAM_GAME = {"HOME": "/home/ana", "container": "pressure-vessel", "STEAM_COMPAT_APP_ID": "77",
              "SteamAppId": "77", "WINEPREFIX": "/home/ana/compatdata/77/pfx",
              "WINELOADER": "/run/pressure-vessel/pv-from-host/bin/wine",
              "PRESSURE_VESSEL_RUNTIME": "sniper"}
SERVICE = Service(CLIENT, None, "", True, ("--bus-name=com.steampowered.App77",
                                           "--bus-name=com.steampowered.App77.Instance4000",
                                           "--bus-name=com.steampowered.App77.Instance3000"),
                  (GAME_PID, 4000, 1))


def game(env=HOST_GAME, **fields):
    values = dict(pid=GAME_PID, owner=UID, owner_name="ana", environ=env, entries=len(env),
                  exe="/opt/wine/bin/wine-preloader", cwd="/home/ana/Games",
                  mount_namespace=OWN_NAMESPACE, prefix_id=GAME_PREFIX_ID)
    values.update(fields)
    return Game(**values)


def window(pid=GAME_PID, started=900, **fields):
    return Window(0x1a00003, pid, started, **fields)


# What the system shows, field by field, as the decision asks for it.
HOST = dict(display=Display(), windows=(window(),), game=game(), huds=(), desktop=WineDesktop(),
            gamescope=Gamescope(), host_wine=HostWine(), memory=MemoryRead())
STEAM = dict(HOST, game=game(STEAM_GAME, mount_namespace=CONTAINER_NAMESPACE,
                             manager="pressure-vessel"), service=SERVICE)


def on_host(**changes):
    return dict(HOST, **changes)


def in_steam(env_changes=None, **changes):
    found = dict(STEAM, **changes)
    if env_changes is not None:
        env = {k: v for k, v in dict(STEAM_GAME, **env_changes).items() if v is not None}
        found["game"] = found["game"]._replace(environ=env, entries=len(env))
    return found


def in_flatpak(app, env_changes=(), **fields):
    env = dict(HOST_GAME, container="flatpak", FLATPAK_ID=app)
    env = {k: v for k, v in dict(env, **dict(env_changes)).items() if v is not None}
    return on_host(game=game(env, manager="flatpak", flatpak_info=True,
                             mount_namespace=CONTAINER_NAMESPACE, **fields))


def outcome(words, system, env=None, hud=HudFile(HUD)):
    """The action the launcher takes on these words beside this system, and
    the facts it asked for on the way."""
    options = decide.parse_arguments(words)
    facts = Facts(options, dict(CALLER if env is None else env), ENTRY, hud, UID, "ana",
                  OWN_NAMESPACE)
    asked = []
    while True:
        action = decide.decide(facts)
        if not isinstance(action, Need):
            return action, asked
        if action.what not in system:
            raise AssertionError("asked for %s, which the row does not hold" % action.what)
        asked.append(action.what)
        facts = facts._replace(**{action.what: system[action.what]})


def said(action, stream=None):
    return "\n".join(text for where, text in action.lines if stream in (None, where))


class Decisions(unittest.TestCase):
    def check(self, rows):
        """rows: (situation, words, system, caller's env or None, kind of
        action, status or None, parts said in order)."""
        for name, words, system, env, kind, status, parts in rows:
            with self.subTest(situation=name):
                action, _ = outcome(words, system, env)
                self.assertIsInstance(action, kind)
                if status is not None:
                    self.assertEqual(action.status, status)
                text = said(action) if hasattr(action, "lines") else action.line
                at = 0
                for part in parts:
                    found = text.find(part, at)
                    self.assertGreaterEqual(found, 0, "%r after %d in:\n%s" % (part, at, text))
                    at = found + len(part)

    def test_the_launchers_own_words(self):
        usage = "usage: " + ENTRY
        self.check((
            ("--hud as the last word", ["--hud"], {}, None, End, 1,
             ["--hud needs the HUD's path", "\n" + decide.PREFIX + usage]),
            ("-h", ["-h", HUD], {}, None, End, 0, [usage]),
            ("--help after --wait", ["--wait", "--help"], {}, None, End, 0, [usage]),
            ("an unknown option", ["-x", HUD], {}, None, End, 1, ["unknown option -x", usage]),
        ))

    def test_the_words_that_make_a_command(self):
        # (words, the HUD named, the command)
        rows = (
            (["Rally.EXE"], "Rally.EXE", ()),
            (["--hud=/x/hud", "game", "--wait", "a.exe"], "/x/hud", ("game", "--wait", "a.exe")),
            (["--hud", "/x/h.bin", "--", "start.exe", "-h"], "/x/h.bin", ("start.exe", "-h")),
            (["--wait", "--run", HUD, "--", ""], HUD, ("",)),
            (["--"], None, ()),
        )
        for words, hud, command in rows:
            with self.subTest(words=words):
                options = decide.parse_arguments(words)
                self.assertIsNone(options.error)
                self.assertEqual((options.hud, options.command), (hud, command))

    def test_finding_the_game(self):
        two = (window(4000, 500), window(GAME_PID, 900), window(None, None))
        sandboxed = window(12, 50, runs_wine=False, sandbox_matches=(
            SandboxMatch(3000, True, 100), SandboxMatch(GAME_PID, True, 800),
            SandboxMatch(5000, False, 990)))
        no_match = window(12, 50, runs_wine=False, sandbox_matches=(
            SandboxMatch(5000, False, 990),))
        self.check((
            ("no DISPLAY", [HUD], on_host(display=Display("DISPLAY is not set: run this on the "
                                                          "display the game is on")),
             {"HOME": "/home/ana"}, End, 1, ["DISPLAY is not set"]),
            ("no window", [HUD], on_host(windows=()), None, End, 1,
             ['no window titled "%s" on :1' % decide.GAME_TITLE, "--wait"]),
            ("no window, --wait", ["--wait", HUD], on_host(windows=()), None, Wait, None,
             ["waiting for a window titled"]),
            ("the only window has no _NET_WM_PID", [HUD], on_host(windows=(window(None, None),)),
             None, End, 1, ["no _NET_WM_PID"]),
            ("three windows, the newest process's taken", [HUD], on_host(windows=two), None,
             Exec, None, ["found 3 windows", "of process %d" % GAME_PID, "starting"]),
            ("the window's number a sandbox's: its newest Wine process", [HUD],
             on_host(windows=(sandboxed,)), None, Exec, None,
             ["names process 12 of a sandbox's own PID namespace; here it is process %d"
              % GAME_PID]),
            ("stale window", [HUD], on_host(game=Game(GAME_PID, exists=False)), None, End, 1,
             ["process %d has ended" % GAME_PID]),
            ("another user's game", [HUD], on_host(game=game(owner=0, owner_name="root")), None,
             End, 1, ["belongs to user root, not to ana: run this as root"]),
            ("unreadable environ", [HUD], on_host(game=game(environ=None, entries=0)), None, End,
             1, ["cannot read the environment of the game's process %d" % GAME_PID]),
            ("empty environ", [HUD], on_host(game=game({}, entries=0)), None, End, 1,
             ["shows an empty environment"]),
        ))
        # No Wine among the sandboxes' processes: the window's own number.
        action, _ = outcome([HUD], on_host(windows=(no_match,), game=game(pid=12)))
        self.assertEqual(action.argv, ("/opt/wine/bin/wine", HUD))

    def test_which_container(self):
        namespaced = game({"HOME": "/home/ana", "WINELOADER": "/usr/bin/wine"},
                          mount_namespace=CONTAINER_NAMESPACE)
        namespaced_steam = namespaced._replace(
            environ={"HOME": "/home/ana", "SteamAppId": "77"}, entries=2)
        sandboxed = window(12, 50, runs_wine=False,
                           sandbox_matches=(SandboxMatch(GAME_PID, True, 800),))
        self.check((
            ("a mount namespace of its own, no app id", [HUD], on_host(game=namespaced), None,
             End, 1, ["inside a container (a mount namespace of its own)", "start the HUD "
                      "inside it"]),
            ("a mount namespace of its own with Steam's app id", [HUD],
             dict(STEAM, game=namespaced_steam), None, Exec, None,
             ["inside the game's container", "com.steampowered.App77.Instance4000"]),
            ("container=docker", [HUD], on_host(game=game(dict(HOST_GAME, container="docker"))),
             None, End, 1, ["inside a container (docker)"]),
            ("Steam's runtime inside Flatpak Steam, seen by the PID numbers", [HUD],
             in_steam(windows=(sandboxed,)), None, End, 1,
             ["inside Flatpak Steam", "PROTON_REMOTE_DEBUG_CMD=%s %%command%%" % HUD]),
            ("the same under gamescope", [HUD],
             in_steam(windows=(sandboxed,), gamescope=Gamescope(True, ":0")), None, End, 1,
             ["in Flatpak Steam under gamescope, where the HUD cannot be served"]),
        ))

    def test_through_the_launcher_service(self):
        steam_line = "\n  STEAM_COMPAT_LAUNCHER_SERVICE=proton %command%\n"
        self.check((
            ("the HUD not seen inside", [HUD],
             in_steam(game=STEAM["game"]._replace(hud_visible=False)), None, End, 1,
             ["not to be seen inside", "PRESSURE_VESSEL_FILESYSTEMS_RW=/home/ana/TavrelHud"]),
            ("no app id", [HUD], in_steam({"STEAM_COMPAT_APP_ID": None, "SteamAppId": None}),
             None, End, 1, ["names no app id", steam_line, "--appid APPID"]),
            ("an app id with odd characters is none", [HUD],
             in_steam({"STEAM_COMPAT_APP_ID": "7 7", "SteamAppId": None}), None, End, 1,
             ["names no app id"]),
            ("no launch client", [HUD], in_steam(service=Service()), None, End, 1,
             ["no steam-runtime-launch-client was found", steam_line]),
            ("no session bus", [HUD], in_steam(service=Service(
                CLIENT, bus_socket="/run/user/1000/bus", bus_found=False)), None, End, 1,
             ["there is no D-Bus session bus here", "/run/user/1000/bus is no socket"]),
            ("no service for the app", [HUD], in_steam(service=SERVICE._replace(
                names=("--bus-name=com.steampowered.App78",))), None, End, 1,
             ["no launcher service for app 77", steam_line, "or, with protontricks",
              "protontricks-launch --appid 77 " + HUD]),
            ("umu, no service", [HUD], in_steam({"UMU_ID": "umu-0"}, service=SERVICE._replace(
                names=())), None, End, 1,
             ["\n  UMU_CONTAINER_NSENTER=1\n", "\n  PROTON_REMOTE_DEBUG_CMD=" + HUD]),
            ("its Wine elsewhere, not in a container it shows", [HUD],
             on_host(host_wine=HostWine(False)), None, End, 1,
             ["inside a container, out of reach", "is not on this system", "--appid APPID"]),
            ("the service's instance of the game's lineage", [HUD], STEAM, None, Exec, None,
             ["starting " + HUD + " inside the game's container, through its launcher "
              "service com.steampowered.App77.Instance4000 and " + CLIENT]),
            ("the app's own name without an instance of the game's", [HUD], in_steam(
                service=SERVICE._replace(lineage=(GAME_PID, 1))), None, Exec, None,
             ["service com.steampowered.App77 and"]),
        ))

    def test_beside_a_wrapped_game_the_reason_alone(self):
        mark = "--for-game=77-1"
        marked = window(marked=True)
        rows = (
            ("no service: one line", in_steam(windows=(marked,), service=Service())),
            ("Flatpak Steam: one line", dict(in_flatpak("com.valvesoftware.Steam"),
                                             windows=(marked,))),
            ("a HUD path refused: one line", in_steam(
                windows=(marked,), game=STEAM["game"]._replace(hud_visible=False))),
        )
        for name, system in rows:
            with self.subTest(situation=name):
                action, _ = outcome([mark, "--hud=" + HUD], system)
                self.assertIsInstance(action, End)
                self.assertEqual(len(action.lines), 1, action.lines)
                self.assertEqual(action.lines[0][0], decide.ERR)

    def test_in_a_flatpak(self):
        yml = {"WINEPREFIX": "/home/ana/.var/app/com.usebottles.bottles/data/bottles/rally/"}
        self.check((
            ("Bottles, named by its bottle.yml", [HUD], in_flatpak(
                "com.usebottles.bottles", yml, bottle_name="Rally Bottle"), None, End, 1,
             ["bottle Rally Bottle of Bottles' Flatpak", "\n  flatpak run "
              "--command=bottles-cli com.usebottles.bottles run -b Rally\\ Bottle -e " + HUD]),
            ("Bottles, by its folder", [HUD], in_flatpak("com.usebottles.bottles", yml), None,
             End, 1, ["-b rally -e"]),
            ("Bottles, no WINEPREFIX", [HUD], in_flatpak(
                "com.usebottles.bottles", {"WINEPREFIX": None}), None, End, 1,
             ["names no WINEPREFIX to tell its bottle by"]),
            ("Bottles with --run", ["--run", HUD], in_flatpak("com.usebottles.bottles", yml),
             None, Exec, None, ["starting the HUD in bottle rally through Bottles"]),
            ("the app from .flatpak-info", [HUD], in_flatpak(
                None, {"FLATPAK_ID": None}, flatpak_info_app="net.lutris.Lutris"), None, End, 1,
             ["Lutris' Flatpak (net.lutris.Lutris)"]),
            ("Lutris", [HUD], in_flatpak("net.lutris.Lutris"), None, End, 1,
             ['choose "Run EXE inside Wine prefix" and pick ' + HUD]),
            ("Heroic", [HUD], in_flatpak("com.heroicgameslauncher.hgl"), None, End, 1,
             ["Heroic's Flatpak", '"Run EXE on Prefix" and pick ' + HUD]),
            ("another Flatpak", [HUD], in_flatpak("org.example.Runner"), None, End, 1,
             ["the Flatpak org.example.Runner, out of reach", "as the runner's own menus"]),
            ("an unknown Flatpak", [HUD], in_flatpak(None, {"FLATPAK_ID": None}), None, End, 1,
             ["the Flatpak (its app id unknown)"]),
            ("the HUD not seen in the Flatpak", [HUD], in_flatpak(
                "net.lutris.Lutris", hud_visible=False), None, End, 1,
             ["not to be seen inside it", "flatpak override --user "
              "--filesystem=/home/ana/TavrelHud:ro net.lutris.Lutris"]),
        ))

    def test_the_games_wine_on_the_host(self):
        no_loader = {k: v for k, v in HOST_GAME.items() if k != "WINELOADER"}
        rows = (
            ("the preloader's Wine", game(no_loader), "/opt/wine/bin/wine"),
            ("wine64 itself", game(no_loader, exe="/usr/lib/wine/wine64"), "/usr/lib/wine/wine64"),
            ("WINELOADER over the program", game(exe="/usr/bin/sleep"), "/opt/wine/bin/wine"),
        )
        for name, the_game, wine in rows:
            with self.subTest(situation=name):
                action, _ = outcome([HUD], on_host(game=the_game))
                self.assertEqual(action.argv, (wine, HUD))
        self.check((
            ("a program that is not Wine", [HUD],
             on_host(game=game(no_loader, exe="/usr/bin/sleep")), None, End, 1,
             ["runs /usr/bin/sleep, which is not Wine"]),
            ("its program unseen", [HUD], on_host(game=game(no_loader, exe=None)), None, End, 1,
             ["cannot see which program process %d runs" % GAME_PID]),
        ))

    def test_what_the_huds_wine_is_given(self):
        dxvk_override = dict(HOST_GAME, WINEDLLOVERRIDES="dxgi=n;d3d9,d3d11=n,b")
        # (situation, game's env, caller's extra, Wine's facts, expected
        #  variables (None: absent))
        rows = (
            ("WINEDEBUG unset: quiet", HOST_GAME, {}, HostWine(), {"WINEDEBUG": "fixme-all"}),
            ("WINEDEBUG the player's", HOST_GAME, {"WINEDEBUG": "+d3d"}, HostWine(),
             {"WINEDEBUG": "+d3d"}),
            ("the caller's DXVK_CONFIG when the game has none", dxvk_override,
             {"DXVK_CONFIG": "d3d9.maxFrameRate = 60"}, HostWine(dll_is_dxvk=True),
             {"DXVK_CONFIG": "d3d9.maxFrameRate = 60;dxvk.numCompilerThreads = 1",
              "DXVK_STATE_CACHE": "disable"}),
            ("the game's empty DXVK_CONFIG over the caller's", dict(dxvk_override, DXVK_CONFIG=""),
             {"DXVK_CONFIG": "d3d9.maxFrameRate = 60"}, HostWine(dll_is_dxvk=True),
             {"DXVK_CONFIG": "dxvk.numCompilerThreads = 1"}),
            ("DXVK's DLL beside the HUD, d3d9 native by the registry", HOST_GAME, {},
             HostWine(registry_d3d9_native=True, dll_is_dxvk=True),
             {"DXVK_LOG_LEVEL": "none"}),
            ("a d3d9.dll not DXVK's", dxvk_override, {}, HostWine(dll_is_dxvk=False),
             {"DXVK_CONFIG": None, "WINE_D3D_CONFIG": "csmt=0"}),
            ("the registry native, the environment builtin", dict(
                HOST_GAME, WINEDLLOVERRIDES="d3d9=b"), {},
             HostWine(registry_d3d9_native=True, dll_is_dxvk=True), {"DXVK_CONFIG": None}),
            ("the caller's Wine variables gone", HOST_GAME, {}, HostWine(),
             {"WINEFSYNC": None, "WINEPREFIX": "/home/ana/Games/rally", "LD_PRELOAD": "libc.so.6"}),
        )
        for name, game_env, caller, wine, expected in rows:
            with self.subTest(situation=name):
                action, _ = outcome([HUD], on_host(game=game(game_env), host_wine=wine),
                                    dict(CALLER, **caller))
                self.assertIsInstance(action, Exec)
                for variable, value in expected.items():
                    self.assertEqual(action.env.get(variable), value, variable)

    def test_a_hud_path_not_ascii_under_any_locale(self):
        odd = "/home/ana/Spiele Jürgen/ゲーム/TavrelHud.exe"
        # (situation, the HUD, the caller's locale, whether it is an
        #  installed UTF-8 one (None: not to be asked), expected variables)
        rows = (
            ("POSIX", odd, {"LC_ALL": "POSIX"}, False, {"LC_ALL": "C.UTF-8", "LC_CTYPE": None}),
            ("a locale not installed", odd, {"LANG": "de_DE.UTF-8"}, False,
             {"LC_CTYPE": "C.UTF-8", "LANG": "de_DE.UTF-8", "LC_ALL": None}),
            ("an installed UTF-8 one", odd, {"LANG": "de_DE.UTF-8"}, True, {"LC_CTYPE": None}),
            ("an ASCII path, the locale not asked", HUD, {"LC_ALL": "POSIX"}, None,
             {"LC_ALL": "POSIX", "LC_CTYPE": None}),
        )
        for name, hud, locale, utf8, expected in rows:
            with self.subTest(situation=name):
                system = on_host()
                if utf8 is not None:
                    system["ctype_utf8"] = utf8
                action, _ = outcome([hud], system, dict(CALLER, **locale), HudFile(hud))
                self.assertIsInstance(action, Exec)
                for variable, value in expected.items():
                    self.assertEqual(action.env.get(variable), value, variable)
                if utf8 is False:
                    self.assertIn("C.UTF-8", said(action))

    def test_the_likeliest_cause_of_a_hud_that_ends_at_once(self):
        odd = "/home/ana/Spiele Jürgen/TavrelHud.exe"
        # (situation, the game's WINEDLLOVERRIDES, the HUD, its locale UTF-8,
        #  part of the cause)
        rows = (
            ("d3dx9_36 disabled", "mscoree=;d3dx9_36=", HUD, None, "d3dx9_36.dll is missing: "
             "WINEDLLOVERRIDES disables it"),
            ("d3dx9_36 disabled among others", "d3dx9_35, D3DX9_36 =", HUD, None,
             "WINEDLLOVERRIDES disables it"),
            ("d3dx9_36 native", "d3dx9_36=n,b", HUD, None, "a DLL it needs is missing"),
            ("a path made readable", "", odd, False, "a DLL it needs is missing"),
            ("a path readable already", "", odd, True, "a DLL it needs is missing"),
        )
        for name, overrides, hud, utf8, part in rows:
            with self.subTest(situation=name):
                system = on_host(game=game(dict(HOST_GAME, WINEDLLOVERRIDES=overrides)))
                if utf8 is not None:
                    system["ctype_utf8"] = utf8
                action, _ = outcome([hud], system, hud=HudFile(hud))
                self.assertIsInstance(action, Exec)
                self.assertIn(part, action.early_cause)
        # Inside Steam's container, through its launcher service.
        action, _ = outcome([HUD], in_steam({"WINEDLLOVERRIDES": "d3dx9_36="}))
        self.assertIsInstance(action, Exec)
        self.assertIn("WINEDLLOVERRIDES disables it", action.early_cause)
        # The line, from a terminal and as the wrapper: said for a fault's
        # status within the first seconds, or later where the HUD's window
        # never came; never for a good end, one that could not run (said
        # already) or one by a signal (someone's doing).
        # (status, seconds after the start, before its window came, said)
        rows = ((53, 1.2, False, True), (1, 9.9, False, True), (126, 0.5, False, True),
                (53, 30.0, False, False), (53, 30.0, True, True), (0, 0.5, True, False),
                (127, 0.5, True, False), (None, 0.5, True, False), (143, 0.5, True, False))
        for code, seconds, unshown, said in rows:
            with self.subTest(code=code, seconds=seconds, unshown=unshown):
                line = decide.early_end("d3dx9_36.dll is missing", code, seconds, unshown)
                self.assertEqual(line is not None, said, line)
        self.assertEqual(decide.early_end("d3dx9_36.dll is missing", 53, 1.2),
                         "the HUD ended with status 53, 1 s after its start: likely "
                         "d3dx9_36.dll is missing")
        # A locale that cannot read the path, where nothing made it readable.
        self.assertIn("under a locale that is not UTF-8", decide.early_cause({}, odd, False))

    def test_under_gamescope(self):
        on_first = Gamescope(True, ":0")
        by_env = game(dict(HOST_GAME, GAMESCOPE_WAYLAND_DISPLAY="gamescope-0"))
        rows = (
            ("its first display found, on the host", on_host(gamescope=on_first), ":0"),
            ("told by the game's environment alone", on_host(
                game=by_env, gamescope=Gamescope(False, ":0")), ":0"),
            ("through the launcher service", in_steam(gamescope=on_first), ":0"),
            ("no gamescope", HOST, None),
        )
        for name, system, display in rows:
            with self.subTest(situation=name):
                action, _ = outcome([HUD], system)
                self.assertIsInstance(action, Exec)
                self.assertEqual(action.overlay_display, display)
                if display and "service" in system:
                    self.assertIn("--env=DISPLAY=" + display, action.argv)
                elif display:
                    self.assertEqual(action.env["DISPLAY"], display)
        self.check((
            ("its first display not found", [HUD], on_host(gamescope=Gamescope(True, None)),
             None, End, 1, ["its first Xwayland display", "was not found beside :1"]),
        ))

    def test_the_huds_window_made_transient_for_the_games(self):
        """Beside every game on the display the launcher looks at, the HUD's
        window is to be transient for the game's window it chose; under
        gamescope the overlay mark instead, and none inside a Wine desktop's
        window, whose order is Wine's."""
        newest = Window(0x2c00005, 4200, 950)
        marked = Window(0x3e00001, GAME_PID, 900, marked=True)
        bottles = in_flatpak("com.usebottles.bottles", {"WINEPREFIX": "/b/rally"})
        # (situation, words, system, the window named, or None; the
        #  overlay's display)
        rows = (
            ("on the host", [HUD], HOST, 0x1a00003, None),
            ("of several, the newest process's", [HUD],
             on_host(windows=(window(4000, 500), newest), game=game(pid=4200)), 0x2c00005, None),
            ("through the launcher service", [HUD], STEAM, 0x1a00003, None),
            ("through Bottles", ["--run", HUD], bottles, 0x1a00003, None),
            ("beside a wrapped game, its own window", ["--for-game=77-1", "--hud=" + HUD],
             on_host(windows=(window(4000, 990), marked)), 0x3e00001, None),
            ("under gamescope: the overlay", [HUD], on_host(gamescope=Gamescope(True, ":0")),
             None, ":0"),
            ("under gamescope, through the service", [HUD],
             in_steam(gamescope=Gamescope(True, ":0")), None, ":0"),
            ("in the prefix's own virtual desktop", [HUD],
             on_host(desktop=WineDesktop("Default")), None, None),
            ("the same through the service", [HUD],
             in_steam(desktop=WineDesktop("Default")), None, None),
        )
        for name, words, system, named, overlay in rows:
            with self.subTest(situation=name):
                action, _ = outcome(words, system)
                self.assertIsInstance(action, Exec)
                self.assertEqual(action.transient_for, named and (DISPLAY, named))
                self.assertEqual(action.overlay_display, overlay)

    def test_one_hud_a_game(self):
        """A HUD whose process runs in the game's prefix (so under its
        wineserver) is the game's HUD already: none is started, and that is
        no failure. One in another prefix, or whose prefix is not seen, is
        another game's."""
        same = RunningHud(0x2200001, 4300, GAME_PREFIX_ID)
        other = RunningHud(0x2400001, 4400, (2049, 99))
        unseen = RunningHud(0x2600001, None, None)
        marked = window(marked=True)
        already = ["a HUD already runs beside this game (process 4300, in its prefix "
                   "/home/ana/Games/rally): starting none"]
        self.check((
            ("from a terminal, a HUD in the game's prefix", [HUD],
             on_host(huds=(other, same)), None, End, 0, already),
            ("through the launcher service", [HUD], in_steam(huds=(same,)), None, End, 0,
             ["process 4300, in its prefix /home/ana/compatdata/77/pfx): starting none"]),
            ("a HUD of another prefix", [HUD], on_host(huds=(other, unseen)), None, Exec, None,
             ["starting " + HUD]),
            ("the game's prefix unseen", [HUD],
             on_host(game=game(prefix_id=None), huds=(unseen,)), None, Exec, None,
             ["starting " + HUD]),
        ))
        for words, stream in (([HUD], decide.OUT), (["--for-game=77-1", "--hud=" + HUD],
                                                    decide.ERR)):
            with self.subTest(words=words):
                action, _ = outcome(words, on_host(windows=(marked,), huds=(same,)))
                self.assertEqual(action, End(((stream, decide.PREFIX + already[0]),), 0))

    def test_in_a_named_wine_desktop(self):
        """A program sees the windows of its own Wine desktop alone: beside a
        game in a named one the HUD joins it through Wine's explorer, run
        apart, or none starts."""
        rally = WineDesktop("rally", "rally,1280x720")
        join = "the game runs in Wine's virtual desktop rally: the HUD joins it"
        cannot = ("the game runs in Wine's virtual desktop rally (explorer /desktop=rally,"
                  "1280x720), which a HUD started ")
        way = ": starting none, as one outside it would show zeros. Start the HUD in it with: " \
            "wine explorer /desktop=rally,1280x720 " + HUD
        self.check((
            ("on the host", [HUD], on_host(desktop=rally), None, Exec, None, [join, "starting"]),
            ("a name with a blank, which explorer cannot take", [HUD],
             on_host(desktop=WineDesktop("my rally", "my rally,800x600")), None, End, 1,
             ["virtual desktop my\\ rally (explorer /desktop=my rally,800x600), which a HUD "
              "started through Wine's explorer, which takes no desktop name with a blank, cannot "
              "join: starting none", "Give the game's desktop a name without one."]),
            ("the prefix's own virtual desktop", [HUD], on_host(desktop=WineDesktop(
                "Lutris", "lutris,800x600", "lutris")), None, Exec, None, ["starting"]),
            ("through the launcher service", [HUD], in_steam(desktop=rally), None, End, 1,
             [cannot + "from here into the Steam Linux Runtime container cannot join", way]),
            ("in a Flatpak", [HUD], dict(in_flatpak("net.lutris.Lutris"), desktop=rally), None,
             End, 1, [cannot + "from here into its Flatpak cannot join", way]),
            ("under gamescope", [HUD], on_host(desktop=rally, gamescope=Gamescope(True, ":0")),
             None, End, 1, [cannot + "as gamescope's overlay cannot join", way]),
            ("the game's prefix unseen", [HUD], on_host(desktop=rally, game=game(prefix_id=None)),
             None, End, 1, [cannot + "without the game's prefix in sight cannot join"]),
        ))
        # (the desktop, the words Wine's explorer is given, or None: started as usual)
        rows = (
            (rally, "/desktop=rally,1280x720"),
            (WineDesktop("rally"), "/desktop=rally"),  # the explorer told no name
            (WineDesktop("Default", "Default,1024x768"), None),
            (WineDesktop("Lutris", None, "lutris"), None),
            (WineDesktop(), None),
        )
        for desktop, word in rows:
            with self.subTest(desktop=desktop):
                action, _ = outcome([HUD], on_host(desktop=desktop))
                self.assertEqual(action.argv, ("/opt/wine/bin/wine", "explorer", word, HUD) if word
                                 else ("/opt/wine/bin/wine", HUD))
                self.assertEqual(action.apart, GAME_PREFIX_ID if word else None)
        action, asked = outcome([HUD], on_host(desktop=rally))
        self.assertEqual((action.apart, action.transient_for, action.ends_with),
                         (GAME_PREFIX_ID, None, None))
        # Beside a wrapped game, the HUD ends with the game's process.
        beside, _ = outcome(["--for-game=77-1", "--hud=" + HUD],
                            on_host(windows=(window(marked=True),), desktop=rally))
        self.assertEqual((beside.apart, beside.ends_with), (GAME_PREFIX_ID, GAME_PID))
        self.assertIn("desktop", asked)
        wrapped, _ = outcome(["--for-game=77-1", "--hud=" + HUD],
                             in_steam(windows=(window(marked=True),), desktop=rally))
        self.assertEqual(len(wrapped.lines), 1)
        self.assertEqual(wrapped.status, 1)

    def test_the_desktop_an_explorer_shows(self):
        rows = (
            ("C:\\windows\\system32\\explorer.exe /desktop=rally,1280x720 Z:\\rally.exe   ",
             "rally,1280x720"),
            ("explorer /desktop=rally", "rally"),
            ('explorer.exe "/desktop=my rally,800x600" rally.exe', "my rally,800x600"),
            ("explorer.exe\0/desktop=a,1x1\0rally.exe\0", "a,1x1"),
            ("EXPLORER.EXE /DESKTOP=Rally,640x480", "Rally,640x480"),
            # The prefix's default desktop, which a HUD started as usual joins.
            ("C:\\windows\\system32\\explorer.exe /desktop", None),
            ("explorer.exe /desktop=", None),
            ("C:\\Games\\notexplorer.exe /desktop=x,1x1", None),
            ("Z:\\rally.exe /desktop=x,1x1", None),
            ("", None),
        )
        for line, argument in rows:
            with self.subTest(line=line):
                self.assertEqual(decide.desktop_argument(line), argument)

    def test_a_refused_read_warns_and_starts_all_the_same(self):
        rows = (
            ("on the host", on_host(memory=MemoryRead(True, "1")), ()),
            ("through the service", in_steam(memory=MemoryRead(True, "2")),
             (CLIENT, "--bus-name=com.steampowered.App77.Instance4000", "--")),
        )
        for name, system, runner in rows:
            with self.subTest(situation=name):
                options = decide.parse_arguments([HUD])
                facts = Facts(options, CALLER, ENTRY, HudFile(HUD), UID, "ana", OWN_NAMESPACE,
                              **{k: v for k, v in system.items() if k != "memory"})
                need = decide.decide(facts)
                self.assertEqual(need, Need("memory", (GAME_PID, runner)))
                action, _ = outcome([HUD], system)
                self.assertIsInstance(action, Exec)
                self.assertIn("/proc/%d/mem was refused" % GAME_PID, said(action, decide.ERR))

    def test_facts_asked_for_only_when_needed(self):
        # (situation, words, system, facts never asked for)
        rows = (
            ("a missing HUD looks at nothing", ["/none/TavrelHud.exe"], {}, ["display"]),
            ("on the host, no service is looked for", [HUD], HOST, ["service"]),
            ("no window: nothing of a game", [HUD], on_host(windows=()), ["game", "memory"]),
            ("in a Flatpak, nothing of Wine", [HUD], in_flatpak("net.lutris.Lutris"),
             ["host_wine", "memory", "service"]),
        )
        for name, words, system, never in rows:
            with self.subTest(situation=name):
                hud = HudFile(None, words[0]) if "none" in words[0] else HudFile(HUD)
                _, asked = outcome(words, system, hud=hud)
                for what in never:
                    self.assertNotIn(what, asked)


class WrapperDecisions(unittest.TestCase):
    def wrapped(self, words, env, hud=HudFile(HUD), front=None):
        options = decide.parse_arguments(words)
        return decide.decide_wrapper(WrapperFacts(options, env, ENTRY, hud, front, "4242-1"))

    def test_what_the_games_command_is_given(self):
        front = "/home/ana/TavrelHud/tavrel-hud-service.sh"
        service, nsenter, srt = ("STEAM_COMPAT_LAUNCHER_SERVICE", "UMU_CONTAINER_NSENTER",
                                 "SRT_LAUNCHER_SERVICE")
        # (situation, words, caller's env, the service front, added)
        rows = (
            ("a lone command", ["rally"], {}, front, {}),
            ("Steam's app id", ["rally"], {"SteamAppId": "77"}, front,
             {service: "proton", srt: front}),
            ("Proton's word, no front beside the entry", ["/s/Proton 9.0/proton", "run"], {}, None,
             {service: "proton"}),
            ("Steam's runtime", ["/s/SteamLinuxRuntime_sniper/_v2-entry-point", "--"], {}, front,
             {service: "proton", srt: front}),
            ("the player's own service", ["rally"], {"STEAM_COMPAT_APP_ID": "7", service: "x"},
             front, {}),
            ("the player's own service front", ["rally"], {"SteamAppId": "7", srt: "/x/srt"},
             front, {service: "proton"}),
            ("umu", ["umu-run", "Rally.exe"], {"SteamAppId": "7"}, front, {nsenter: "1"}),
            ("umu's script", ["/opt/umu/umu_run.py", "x"], {}, front, {nsenter: "1"}),
            ("umu told otherwise", ["umu-run"], {nsenter: "0"}, front, {}),
        )
        for name, words, env, service_front, added in rows:
            with self.subTest(situation=name):
                action = self.wrapped(words, env, front=service_front)
                self.assertIsInstance(action, Wrap)
                self.assertEqual(action.command, tuple(words))
                self.assertEqual(action.added, {decide.GAME_MARK: "4242-1", **added})
                self.assertEqual(action.hud_options.for_game, "4242-1")
                self.assertEqual(action.hud_options.command, ())

    def test_without_a_hud_the_command_runs_as_given(self):
        env = {"SteamAppId": "77", "LD_PRELOAD": "libc.so.6"}
        rows = (
            ("the HUD's file missing", HudFile(None, "/none/TavrelHud.exe"),
             "/none/TavrelHud.exe: no such file"),
            ("none beside the entry", HudFile(None),
             "no TavrelHud.exe beside /home/ana/TavrelHud nor in the build folder; give its path"),
            ("--hud ''", HudFile(None, ""),
             "--hud was given an empty path: give the path of TavrelHud.exe"),
        )
        for name, hud, says in rows:
            with self.subTest(situation=name):
                action = self.wrapped(["--", "/s/proton", "run"], env, hud)
                self.assertIsInstance(action, Exec)
                self.assertEqual(action.argv, ("/s/proton", "run"))
                self.assertEqual(action.env, env)
                self.assertEqual(said(action), decide.PREFIX + says)

    def test_the_huds_side_beside_the_game(self):
        marked = window(marked=True)
        rows = (
            ("the wrapper gone", on_host(windows=(marked,)), False, End, 0),
            # Looked at once the game runs, never before its start.
            ("the display does not answer", on_host(display=Display(
                "display :1 does not answer within 2 s")), True, End, 1),
            ("only another copy's window", on_host(windows=(window(),)), True, Wait, None),
            ("the game's own window", on_host(windows=(window(), marked)), True, Exec, None),
            # In the game's own mount namespace (a runner's Flatpak running
            # the wrapper inside), the HUD starts as on the host.
            ("inside the game's Flatpak", on_host(windows=(marked,), game=game(
                dict(HOST_GAME, container="flatpak", FLATPAK_ID="net.lutris.Lutris"),
                manager="flatpak", flatpak_info=True)), True, Exec, None),
        )
        for name, system, wrapper_running, kind, status in rows:
            with self.subTest(situation=name):
                options = decide.parse_arguments(["--for-game=77-1", "--hud=" + HUD])
                facts = Facts(options, CALLER, ENTRY, HudFile(HUD), UID, "ana", OWN_NAMESPACE,
                              display=system["display"], windows=system["windows"],
                              wrapper_running=wrapper_running)
                action = decide.decide(facts)
                while isinstance(action, Need):
                    facts = facts._replace(**{action.what: system[action.what]})
                    action = decide.decide(facts)
                self.assertIsInstance(action, kind)
                if status is not None:
                    self.assertEqual(action.status, status)


class Quoting(unittest.TestCase):
    TEXTS = ("/plain/path.exe", "/a b/c", ODD_HUD, "tab\there", "new\nline", "back\\slash",
             "~/x", "a#b", "a,b=c", "\x01\x7f", "\u00e9/\u00fc", "`id` $(id) \"q\"")

    def test_a_path_said_reads_back_in_a_shell(self):
        for text in self.TEXTS + ("",):
            with self.subTest(text=text):
                back = subprocess.run(["bash", "-c", "printf %s " + decide.shell_quoted(text)],
                                      capture_output=True).stdout.decode()
                self.assertEqual(back, text)

    def test_a_launch_option_value_reaches_proton_as_one_word(self):
        # Steam's shell reads the option; Proton splits the value shell-like.
        for text in self.TEXTS:
            with self.subTest(text=text):
                value = subprocess.run(["sh", "-c", "V=%s; printf %%s \"$V\""
                                        % decide.option_value(text)],
                                       capture_output=True).stdout.decode()
                self.assertEqual(shlex.split(value), [text])


if __name__ == "__main__":
    unittest.main()
