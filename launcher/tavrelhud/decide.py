"""The launcher's decisions: from the facts gathered (records.py) to one
action: become the HUD's Wine or the launch client, say why not and end,
wait, or run the game's command with the HUD's side beside it. Pure: no I/O
here; a fact not gathered yet is asked for with Need."""

import os
import re

from .records import End, Exec, Need, Options, Wait, Wrap

PREFIX = "tavrel-hud-linux: "
GAME_TITLE = "Pellmire Rally - DirectX9"
HUD_TITLE = "Tavrel HUD made from D3D Tutorial 03: Matrices"
HUD_NAME = "TavrelHud.exe"
OUT, ERR = 1, 2
# The variable that marks the processes of a game the wrapper started.
GAME_MARK = "TAVREL_HUD_GAME"
# What the HUD's Wine must share with the game's to reach the same
# wineserver and load the same DLLs.
MATCHED_VARIABLES = ("WINEPREFIX", "WINEESYNC", "WINEFSYNC", "WINEDLLPATH", "WINELOADER",
                     "WINESERVER", "WINEDLLOVERRIDES", "WINEARCH", "LD_LIBRARY_PATH")
# The service front that keeps the wrapped command's status through Steam's
# launcher service.
SERVICE_FRONT = "tavrel-hud-service.sh"
OVERLAY_WAIT_SECONDS = 60
# How Wine's explorer titles a virtual desktop's window, after its name
# (Wine 8 "desktop", Wine 10 "Desktop"); Wine 10 titles the default one
# with these words alone.
DESKTOP_TITLE = "wine desktop"
DESKTOP_TITLE_END = " - " + DESKTOP_TITLE
PTRACE_SCOPE = "/proc/sys/kernel/yama/ptrace_scope"
LOWER_SCOPE = ("To allow it until the next boot: sudo sysctl kernel.yama.ptrace_scope=0; for "
               "good, kernel.yama.ptrace_scope = 0 in a file in /etc/sysctl.d, or your "
               "distribution's own way.")
# A HUD that ends this soon after its start is said to have, with why.
EARLY_SECONDS = 10
# The status of a command that could not be run.
CANNOT_RUN = 127
# The exit status of a Wine program that could not be loaded, or one of its
# DLLs: STATUS_DLL_NOT_FOUND's low byte.
DLL_NOT_FOUND_STATUS = 0xC0000135 & 0xFF
# Every C library of today has it built in.
UTF8_CTYPE = "C.UTF-8"
SAFE_WORD = re.compile(r"[A-Za-z0-9_./,:@%+=-]+\Z")
APP_ID = re.compile(r"[A-Za-z0-9_]+\Z")
VARIABLE_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
CLIENT_SEARCHED = ("no steam-runtime-launch-client was found (in the runtimes of "
                   "STEAM_COMPAT_TOOL_PATHS, the Steam libraries of STEAM_COMPAT_LIBRARY_PATHS, "
                   "STEAM_COMPAT_CLIENT_INSTALL_PATH and libraryfolders.vdf, or on PATH) to "
                   "reach the game's launcher service with")


def usage(entry):
    return ("usage: %s [--wait] [--run] [--hud PATH] [PATH/TO/TavrelHud.exe | [--] COMMAND...]"
            % entry)


def parse_arguments(words):
    """The launcher's options, and the game's command from its first word
    that is none of them (a word ending in .exe is the HUD, never a
    command's first word)."""
    found = {}
    index = 0
    while index < len(words):
        word = words[index]
        if word == "--wait":
            found["wait"] = True
        elif word == "--run":
            found["run"] = True
        elif word.startswith("--hud="):
            found["hud"] = word[len("--hud="):]
        elif word == "--hud":
            if index + 1 >= len(words):
                return Options(error="--hud needs the HUD's path")
            index += 1
            found["hud"] = words[index]
        elif word.startswith("--for-game="):
            found.update(for_game=word[len("--for-game="):], wait=True)
        elif word in ("-h", "--help"):
            return Options(help=True)
        elif word == "--":
            found["command"] = tuple(words[index + 1:])
            break
        elif word.startswith("-"):
            return Options(error="unknown option " + word)
        elif word.endswith((".exe", ".EXE")):
            found["hud"] = word
        else:
            found["command"] = tuple(words[index:])
            break
        index += 1
    return Options(**found)


def shell_quoted(text):
    """text as bash's printf %q writes it, so that it can be pasted."""
    if text == "":
        return "''"
    if any(ord(c) < 32 or ord(c) == 127 or 0xDC80 <= ord(c) <= 0xDCFF for c in text):
        named = {"\t": "\\t", "\n": "\\n", "\r": "\\r", "\x1b": "\\E", "\a": "\\a", "\b": "\\b",
                 "\f": "\\f", "\v": "\\v", "'": "\\'", "\\": "\\\\"}
        out = []
        for c in text:
            if c in named:
                out.append(named[c])
            elif 0xDC80 <= ord(c) <= 0xDCFF:
                out.append("\\%03o" % (ord(c) - 0xDC00))
            elif ord(c) < 32 or ord(c) == 127:
                out.append("\\%03o" % ord(c))
            else:
                out.append(c)
        return "$'" + "".join(out) + "'"
    out = []
    for at, c in enumerate(text):
        # A shell reads ~ and # as themselves but at a word's start.
        plain = c.isalnum() or c in "_./:@%+=-" or ord(c) > 127 or (c in "#~" and at > 0)
        out.append(c if plain else "\\" + c)
    return "".join(out)


def option_value(text):
    """text as the value of a variable in a launch option: split into words
    as Proton splits PROTON_REMOTE_DEBUG_CMD (shell-like), and read by the
    shell Steam runs launch options with."""
    if SAFE_WORD.match(text):
        return text
    quoted = "'" + text.replace("'", "'\\''") + "'"
    for c in ("\\", '"', "$", "`"):
        quoted = quoted.replace(c, "\\" + c)
    return '"%s"' % quoted


def with_key(listed, separators, key, value):
    """listed ("a=1,b=2" style) with key set to value, its other entries
    kept, joined by the first separator; blanks around keys allowed."""
    kept = []
    for entry in re.split("[%s]" % re.escape(separators), listed):
        name = re.sub(r"\s", "", entry.split("=", 1)[0])
        if name and name != key:
            kept.append(entry)
    kept.append(key + value)
    return separators[0].join(kept)


def wined3d_settings(config):
    """Wine's own Direct3D hands its work to a command-stream thread: up to
    Wine 8 it spins while it waits, and for five bars a frame it costs far
    more than the drawing it takes off the HUD's thread; on Wine 10, where
    it sleeps, handing the work over still costs the HUD more CPU than the
    drawing, for a frame a little shorter."""
    return [("WINE_D3D_CONFIG", with_key(config, ",;", "csmt", "=0"))]


def dxvk_settings(config):
    """DXVK starts a shader-compiler thread per core for the handful of
    pipelines the HUD compiles once, and would write its cache and log into
    the current folder, where the HUD writes no files."""
    return [("DXVK_CONFIG", with_key(config, ";", "dxvk.numCompilerThreads", " = 1")),
            ("DXVK_STATE_CACHE", "disable"), ("DXVK_LOG_LEVEL", "none")]


def settings_said(added, kept=True):
    if not added:
        return "adding nothing" + ("" if kept else " (TAVREL_KEEP_WINE_DEFAULTS=1)")
    return "adding " + " ".join(shell_quoted("%s=%s" % item) for item in added)


def failed(facts, *lines):
    """The reason, ending with 1: one line beside a wrapped game, whose log
    it goes to; lines apart from a terminal."""
    if facts.options.for_game is not None:
        return End(((ERR, PREFIX + " ".join(lines)),), 1)
    return End(tuple((ERR, PREFIX + line) for line in lines), 1)


def advised(facts, why, step, status=1):
    """Why the HUD cannot start from here, and the step that is left on a
    line of its own (on the same line beside a wrapped game)."""
    if facts.options.for_game is not None:
        return End(((ERR, "%s%s %s" % (PREFIX, why, step)),), status)
    return End(((ERR, PREFIX + why), (ERR, "  " + step)), status)


# --- the wrapper -------------------------------------------------------------

def wrapper_runner(command, env):
    """Which runner's container the command goes through: "umu", "steam"
    or None, by its words and Steam's variables."""
    names = [word.rsplit("/", 1)[-1] for word in command]
    if any(name in ("umu-run", "umu_run.py") for name in names):
        return "umu"
    if env.get("SteamAppId") or env.get("STEAM_COMPAT_APP_ID") or any(
            name in ("_v2-entry-point", "proton") for name in names):
        return "steam"
    return None


def decide_wrapper(facts):
    """The game's command runs as given when there is no HUD to start beside
    it; else with the wrapper's mark, and inside Steam's or umu's container
    with the launcher service asked for (a value the player set stays). The
    display is the HUD's side's to look at, once the game runs."""
    options = facts.options
    if facts.hud.path is None:
        return Exec(options.command, dict(facts.env),
                    ((ERR, PREFIX + hud_missing(facts.entry, facts.hud)),))
    added = {GAME_MARK: facts.mark}
    runner = wrapper_runner(options.command, facts.env)
    if runner == "umu" and "UMU_CONTAINER_NSENTER" not in facts.env:
        added["UMU_CONTAINER_NSENTER"] = "1"
    elif runner == "steam" and "STEAM_COMPAT_LAUNCHER_SERVICE" not in facts.env:
        added["STEAM_COMPAT_LAUNCHER_SERVICE"] = "proton"
        if facts.service_front is not None and "SRT_LAUNCHER_SERVICE" not in facts.env:
            added["SRT_LAUNCHER_SERVICE"] = facts.service_front
    hud_options = options._replace(command=(), for_game=facts.mark, wait=True,
                                   hud=facts.hud.path)
    return Wrap(options.command, added, hud_options)


def hud_missing(entry, hud):
    if hud.given == "":
        return "--hud was given an empty path: give the path of %s" % HUD_NAME
    if hud.given is not None:
        return "%s: no such file" % hud.given
    return ("no %s beside %s nor in the build folder; give its path"
            % (HUD_NAME, os.path.dirname(entry)))


# --- the game's window and process ------------------------------------------

def candidate_windows(facts):
    """The game windows to choose from: beside a wrapped game, its own."""
    if facts.options.for_game is None:
        return facts.windows
    return tuple(window for window in facts.windows if window.marked)


def host_pid(window):
    """The process a window's _NET_WM_PID names, as this system numbers it:
    itself when it runs Wine, else of the sandboxes with a process of that
    number the Wine one, the newest if several."""
    if window.runs_wine:
        return window.pid
    chosen, newest = None, -1
    for match in window.sandbox_matches:
        if match.runs_wine and match.started is not None and match.started >= newest:
            chosen, newest = match.pid, match.started
    return window.pid if chosen is None else chosen


def chosen_window(windows):
    """Of several game windows, the one whose process started last."""
    chosen, newest = None, -1
    for window in windows:
        if window.pid is None:
            continue
        started = window.started if window.started is not None else 0
        if started >= newest:
            chosen, newest = window, started
    return chosen


def container_kind(facts):
    """"flatpak", "steam", "other" or None (the host), and the container's
    name as the lines say it."""
    game = facts.game
    env = game.environ
    named = env.get("container", "")
    kind, container = None, ""
    if named == "flatpak" or game.manager == "flatpak" or game.flatpak_info:
        kind = "flatpak"
    elif named == "pressure-vessel" or game.manager == "pressure-vessel" or any(
            name.startswith("PRESSURE_VESSEL_") for name in env):
        kind, container = "steam", "the Steam Linux Runtime container"
    elif game.mount_namespace and game.mount_namespace != facts.own_mount_namespace:
        kind, container = "other", "a container (a mount namespace of its own)"
    elif named:
        kind, container = "other", "a container (%s)" % named
    if kind == "other" and app_id(env):
        kind = "steam"
    # Beside a wrapped game in the game's own mount namespace, the wrapper
    # runs inside the game's sandbox (a runner's Flatpak running its command
    # there too), where the HUD starts as on the host.
    if facts.options.for_game is not None and game.mount_namespace == facts.own_mount_namespace:
        kind, container = None, ""
    return kind, container


def app_id(env):
    """The game's app id as Steam and umu give it (umu's may be a hash)."""
    found = env.get("STEAM_COMPAT_APP_ID") or env.get("SteamAppId") or ""
    return found if APP_ID.match(found) else ""


def decide(facts):
    """The launcher beside a running game, from a terminal or as the HUD's
    side of the wrapper."""
    options = facts.options
    if options.help:
        return End(((OUT, usage(facts.entry)),), 0)
    if options.error is not None:
        return failed(facts, options.error, usage(facts.entry))
    if facts.hud.path is None:
        return failed(facts, hud_missing(facts.entry, facts.hud))
    if facts.display is None:
        return Need("display")
    if facts.display.problem is not None:
        return failed(facts, facts.display.problem)
    if options.for_game is not None and not facts.wrapper_running:
        return End((), 0)
    if facts.windows is None:
        return Need("windows")
    windows = candidate_windows(facts)
    display = facts.env.get("DISPLAY", "")
    if not windows:
        if options.wait:
            return Wait('waiting for a window titled "%s"' % GAME_TITLE)
        return failed(facts, 'no window titled "%s" on %s: start the game first, or give --wait'
                      % (GAME_TITLE, display))
    window = chosen_window(windows)
    if window is None:
        return failed(facts, "the game's window has no _NET_WM_PID, so its process is unknown "
                      "(is it a Wine window?)")
    said = []
    if len(windows) > 1:
        said.append('found %d windows titled "%s"; taking the newest, of process %d'
                    % (len(windows), GAME_TITLE, window.pid))
    pid = host_pid(window)
    if pid != window.pid:
        said.append("the game's window names process %d of a sandbox's own PID namespace; "
                    "here it is process %d" % (window.pid, pid))
    if facts.game is None:
        return Need("game", (pid,))
    lines = tuple((OUT, PREFIX + line) for line in said)
    action = decide_for_game(facts, facts.game, window.pid != pid, window.id)
    if (isinstance(action, Exec) and action.overlay_display is None and action.apart is None
            and (facts.desktop is None or facts.desktop.name is None)):
        # Window managers keep a transient window above the one it names,
        # above a focused full-screen game too, without the focus. Inside a
        # Wine desktop's window the order is Wine's own.
        action = action._replace(transient_for=(display, window.id))
    if isinstance(action, (End, Exec)):
        return action._replace(lines=lines + action.lines)
    return action


def decide_for_game(facts, game, sandboxed, window_id):
    pid = game.pid
    if not game.exists:
        return failed(facts, "the game's process %d has ended (the window is stale)" % pid)
    if game.owner != facts.uid:
        return failed(facts, "the game's process %d belongs to user %s, not to %s: run this as %s"
                      % (pid, game.owner_name, facts.user_name, game.owner_name))
    if game.environ is None:
        return failed(facts, "cannot read the environment of the game's process %d "
                      "(/proc/%d/environ)" % (pid, pid))
    if game.entries == 0:
        return failed(facts, "the game's process %d shows an empty environment (has it ended?)"
                      % pid)
    if facts.huds is None:
        return Need("huds")
    running = [hud for hud in facts.huds
               if game.prefix_id is not None and hud.prefix_id == game.prefix_id]
    if running:
        # A second HUD would sit exactly on the first, both live.
        return End(((ERR if facts.options.for_game is not None else OUT,
                     PREFIX + "a HUD already runs beside this game (process %s, in its prefix "
                     "%s): starting none" % (running[0].pid, shell_quoted(
                         wine_prefix(game.environ, game.cwd, facts.env.get("HOME", ""))))),), 0)
    if facts.desktop is None:
        return Need("desktop", (window_id,))
    named = joined_desktop(facts.desktop)
    kind, container = container_kind(facts)
    if named is not None and kind is not None:
        return outside_desktop(facts, named, "from here into %s" % (container or "its Flatpak"))
    if named is not None:
        return in_desktop(facts, named, decide_on_host(facts, game), game)
    if kind == "flatpak":
        return decide_flatpak(facts, game)
    if kind == "steam":
        if sandboxed:
            # Steam's runtime inside a sandbox of its own PID numbers:
            # Flatpak Steam.
            return flatpak_steam(facts, game, "the game runs in Steam's runtime container "
                                 "inside Flatpak Steam")
        return decide_in_container(facts, game, container)
    if kind == "other":
        return failed(facts, "the game runs inside %s, out of reach of a HUD started here; start "
                      "the HUD inside it, in the game's prefix and with its Wine." % container)
    return decide_on_host(facts, game)


def windows_words(text):
    """A Windows command line's words: blanks part them outside double
    quotes, which are dropped."""
    words, word, quoted, had = [], [], False, False
    for c in text:
        if c == '"':
            quoted, had = not quoted, True
        elif c in " \t" and not quoted:
            if word or had:
                words.append("".join(word))
            word, had = [], False
        else:
            word.append(c)
    if word or had:
        words.append("".join(word))
    return words


def is_explorer(command_line):
    """Whether the command line (as /proc shows a Wine program's) is that of
    Wine's explorer, which draws the virtual desktops."""
    words = windows_words(command_line.replace("\0", " "))
    return bool(words) and re.search(r"(?i)(^|[\\/])explorer(\.exe)?\Z", words[0]) is not None


def desktop_argument(command_line):
    """What follows /desktop= (NAME or NAME,WxH) on a command line of Wine's
    explorer, which shows a named virtual desktop; None on any other."""
    if not is_explorer(command_line):
        return None
    for word in windows_words(command_line.replace("\0", " "))[1:]:
        if word.lower().startswith("/desktop="):
            return word[len("/desktop="):] or None
    return None


def joined_desktop(desktop):
    """What Wine's explorer is to be told after /desktop= for the HUD to
    join the game's desktop (its own words, or the name, for a default
    size that joining leaves as it is); None where a HUD started as usual
    goes there anyway."""
    if desktop.name is None or desktop.name.lower() == desktop.usual.lower():
        return None
    return desktop.argument or desktop.name


def outside_desktop(facts, named, where, step=None):
    """A HUD outside the game's desktop would show zeros (a program sees
    the windows of its own desktop alone): none, and the step left (by
    default the way to start one in it)."""
    if step is None:
        step = "Start the HUD in it with: wine explorer /desktop=%s %s" % (
            named if SAFE_WORD.match(named) else shell_quoted(named),
            shell_quoted(facts.hud.path))
    return failed(facts, "the game runs in Wine's virtual desktop %s (explorer /desktop=%s), "
                  "which a HUD started %s cannot join: starting none, as one outside it would "
                  "show zeros. %s" % (shell_quoted(named.split(",")[0]), named, where, step))


def in_desktop(facts, named, action, game):
    """The HUD started in the game's named desktop: Wine's explorer told
    the same desktop joins it, starts the HUD there and ends."""
    if not isinstance(action, Exec):
        return action
    if action.overlay_display is not None:
        return outside_desktop(facts, named, "as gamescope's overlay")
    if game.prefix_id is None:
        # The HUD's process, apart from the launcher, is told by its prefix.
        return outside_desktop(facts, named, "without the game's prefix in sight")
    if re.search(r"\s", named):
        # Its /desktop= ends at the first blank, quotes or not.
        return outside_desktop(facts, named, "through Wine's explorer, which takes no desktop "
                               "name with a blank,", "Give the game's desktop a name without one.")
    wine, exe = action.argv
    return action._replace(
        argv=(wine, "explorer", "/desktop=" + named, exe), apart=game.prefix_id,
        ends_with=game.pid if facts.options.for_game is not None else None,
        lines=action.lines[:-1] + ((OUT, PREFIX + "the game runs in Wine's virtual desktop %s: "
                                    "the HUD joins it, through Wine's explorer"
                                    % shell_quoted(named.split(",")[0])),) + action.lines[-1:])


def under_gamescope(facts, game):
    if facts.gamescope is None:
        return Need("gamescope")
    return "GAMESCOPE_WAYLAND_DISPLAY" in game.environ or facts.gamescope.root_atom


def gamescope_display(facts, game):
    """(display for the HUD or None, its line, or an End); Need first."""
    under = under_gamescope(facts, game)
    if isinstance(under, Need):
        return under, None
    if not under:
        return None, None
    first = facts.gamescope.first_display
    if first is None:
        return failed(facts, "the game runs under gamescope, but its first Xwayland display, the "
                      "one it draws overlays from, was not found beside %s among /tmp/.X11-unix"
                      % facts.env.get("DISPLAY", "")), None
    return first, (OUT, PREFIX + "the game runs under gamescope: the HUD goes on its first "
                   "display, %s, as an overlay at the top-left" % first)


def before_start(facts, game, runner):
    """What comes before the HUD starts, wherever it starts (`runner`, the
    words the read check runs under): the read check's warning, and under
    gamescope the HUD's display and its line. (lines, display or None), or
    the Need or End that comes first."""
    if facts.memory is None:
        return Need("memory", (game.pid, runner))
    lines = []
    warning = memory_warning(facts, game.pid)
    if warning:
        lines.append(warning)
    hud_display, line = gamescope_display(facts, game)
    if isinstance(hud_display, (Need, End)):
        return hud_display
    if hud_display:
        lines.append(line)
    return lines, hud_display


def no_service_help(facts, game, container, why):
    """How to start the HUD with a Steam or umu game in its container when
    its launcher service is out of reach; ends with 1."""
    exe = facts.hud.path
    lines = [(ERR, PREFIX + "the game runs inside %s, out of reach of a HUD started here, and %s."
              % (container, why))]
    # Beside a wrapped game, the reason alone: the wrapper has set what the
    # lines below would have the player add.
    if facts.options.for_game is not None:
        return End(tuple(lines), 1)
    debug_cmd = option_value(exe)
    if "UMU_ID" in game.environ:
        lines += [(ERR, PREFIX + "Add one of these to the game's environment (Lutris: the game's "
                   "System options, Environment variables; Heroic: the game's settings, "
                   "Advanced, Environment variables), then start the game again:"),
                  (ERR, "  UMU_CONTAINER_NSENTER=1"),
                  (ERR, "      once: umu then runs its launcher service beside the game, and "
                   "this command starts the HUD inside"),
                  (ERR, "  PROTON_REMOTE_DEBUG_CMD=" + debug_cmd),
                  (ERR, "      Proton starts the HUD with the game each time, with the game's "
                   "own settings")]
        return End(tuple(lines), 1)
    lines += [(ERR, PREFIX + "Add one of these to the game's launch options (Steam: the game's "
               "Properties, General, Launch Options), then start the game again:"),
              (ERR, "  STEAM_COMPAT_LAUNCHER_SERVICE=proton %command%"),
              (ERR, "      once: Proton then runs its launcher service beside the game (Proton "
               "7.0 or later), and this command starts the HUD inside"),
              (ERR, "  PROTON_REMOTE_DEBUG_CMD=%s %%command%%" % debug_cmd),
              (ERR, "      Proton starts the HUD with the game each time, with the game's own "
               "settings"),
              (ERR, PREFIX + "or, with protontricks installed:"),
              (ERR, "  protontricks-launch --appid %s %s"
               % (app_id(game.environ) or "APPID", shell_quoted(exe)))]
    return End(tuple(lines), 1)


def service_name(service, appid):
    """The launcher service's bus name for the game: the instance whose
    process is the game's or one of its parents, else the app's own."""
    app = instance = None
    pattern = re.compile(r"com\.steampowered\.App%s\.Instance([0-9]+)\Z" % re.escape(appid))
    for line in service.names:
        if not line.startswith("--bus-name="):
            continue
        name = line[len("--bus-name="):]
        if name == "com.steampowered.App" + appid:
            app = name
        else:
            matched = pattern.match(name)
            if matched and int(matched.group(1)) in service.lineage:
                instance = name
    return instance or app


def memory_warning(facts, pid):
    """The one line that says the game's memory cannot be read from where
    the HUD will run, why, and the fix; None when it can."""
    memory = facts.memory
    if not memory.refused:
        return None
    hope = "as a Wine that reads through its wineserver may still manage"
    fix = ""
    scope = memory.ptrace_scope
    if scope == "1":
        why = ("kernel.yama.ptrace_scope is 1: only the game's ancestors and the tracer it names "
               "may read it")
        fix = LOWER_SCOPE
    elif scope == "2":
        why = "kernel.yama.ptrace_scope is 2: only a process with CAP_SYS_PTRACE may read it"
        hope, fix = "though its wineserver cannot read it either", LOWER_SCOPE
    elif scope == "3":
        why = "kernel.yama.ptrace_scope is 3: no process may read it"
        hope = "though its wineserver cannot read it either"
        fix = ("3 cannot be lowered until the next boot: change it to kernel.yama.ptrace_scope = "
               "0 where it is set (a file in /etc/sysctl.d, or your distribution's own way), "
               "then restart.")
    elif scope is None:
        why = ("there is no %s (no Yama), so another security module (AppArmor, SELinux) or the "
               "game itself refuses it" % PTRACE_SCOPE)
    else:
        why = ("kernel.yama.ptrace_scope is %s, so another security module (AppArmor, SELinux) "
               "or the game itself refuses it" % scope)
    return (ERR, PREFIX + "the kernel does not let the HUD read the game's memory (opening "
            "/proc/%d/mem was refused; %s), and under a Wine that reads it from the HUD's own "
            "process, as Proton's does, the HUD will show zeros; starting it anyway, %s.%s"
            % (pid, why, hope, " " + fix if fix else ""))


def decide_in_container(facts, game, container):
    """The HUD started through the game's launcher service, with the game's
    final environment and the settings for the HUD alone."""
    exe = facts.hud.path
    env = game.environ
    if not game.hud_visible:
        return failed(facts, "%s is not to be seen inside the game's container, which shows your "
                      "home folder, the Steam libraries and /tmp but not /usr, /opt or other "
                      "folders of this system." % shell_quoted(exe),
                      "Put TavrelHud.exe under your home folder (for example "
                      "~/TavrelHud/TavrelHud.exe) or in a Steam library and give that path, or "
                      "add PRESSURE_VESSEL_FILESYSTEMS_RW=%s to the game's launch options."
                      % option_value(os.path.dirname(exe)))
    appid = app_id(env)
    if not appid:
        return no_service_help(facts, game, container, "its environment names no app id "
                               "(STEAM_COMPAT_APP_ID, SteamAppId) to find its launcher service by")
    if facts.service is None:
        return Need("service", (appid,))
    service = facts.service
    if service.client is None:
        return no_service_help(facts, game, container, CLIENT_SEARCHED)
    if not service.bus_found:
        return no_service_help(facts, game, container, "there is no D-Bus session bus here "
                               "(DBUS_SESSION_BUS_ADDRESS is unset, and %s is no socket) for its "
                               "launcher service to be found on" % service.bus_socket)
    name = service_name(service, appid)
    if name is None:
        return no_service_help(facts, game, container,
                               "no launcher service for app %s is on the session bus" % appid)
    added = []
    kept = facts.env.get("TAVREL_KEEP_WINE_DEFAULTS") != "1"
    if kept:
        # Proton gives Direct3D 9 to DXVK unless told to use Wine's own.
        if env.get("PROTON_USE_WINED3D", "0") == "1":
            added = wined3d_settings(env.get("WINE_D3D_CONFIG", ""))
        else:
            added = dxvk_settings(env.get("DXVK_CONFIG", ""))
    start = before_start(facts, game, (service.client, "--bus-name=" + name, "--"))
    if isinstance(start, (Need, End)):
        return start
    lines, overlay = start
    arguments = ["--env=%s=%s" % item for item in added]
    if overlay:
        arguments.append("--env=DISPLAY=" + overlay)
    lines.append((OUT, PREFIX + "starting %s inside the game's container, through its launcher "
                  "service %s and %s, with the game's Wine, prefix and settings, %s"
                  % (shell_quoted(exe), name, shell_quoted(service.client),
                     settings_said(added, kept))))
    run_env = dict(facts.env)
    if service.bus_address is not None:
        run_env["DBUS_SESSION_BUS_ADDRESS"] = service.bus_address
    argv = (service.client, "--bus-name=" + name, "--directory=" + os.path.dirname(exe),
            *arguments, "--", "wine", exe)
    # Inside, the HUD's Wine has the game's variables; its locale is not
    # looked at from out here.
    return Exec(argv, run_env, tuple(lines), overlay, early_cause=early_cause(env, exe, True))


def flatpak_steam(facts, game, why):
    """Flatpak Steam's launcher service is out of reach from out here: the
    player's way is PROTON_REMOTE_DEBUG_CMD, which is no overlay under
    gamescope."""
    under = under_gamescope(facts, game)
    if isinstance(under, Need):
        return under
    if under:
        return failed(facts, "the game runs in Flatpak Steam under gamescope, where the HUD cannot "
                      "be served: its launcher service is out of reach from here, and a HUD that "
                      "Proton starts with the game (PROTON_REMOTE_DEBUG_CMD) is not gamescope's "
                      "overlay and would take the game's place on screen")
    return advised(facts, why + ", whose launcher service cannot be reached from here. Add this "
                   "to the game's launch options, then start the game again; Proton starts the "
                   "HUD with the game:",
                   "PROTON_REMOTE_DEBUG_CMD=%s %%command%%" % option_value(facts.hud.path))


def decide_flatpak(facts, game):
    """What a Flatpak runner offers: Bottles' own command run or printed,
    the others' ways named; ends with 1 unless it ran one."""
    exe = facts.hud.path
    env = game.environ
    app = env.get("FLATPAK_ID") or game.flatpak_info_app or ""
    if not game.hud_visible:
        return failed(facts, "the game runs in the Flatpak %s, and %s is not to be seen inside it"
                      % (app or "(unknown)", shell_quoted(exe)),
                      "Put TavrelHud.exe in a folder the Flatpak sees, or let it see this one: "
                      "flatpak override --user --filesystem=%s:ro %s"
                      % (shell_quoted(os.path.dirname(exe)), app or "APP"))
    if app == "com.usebottles.bottles":
        # The bottle: the name in its bottle.yml, else its folder's.
        bottle = env.get("WINEPREFIX", "").rstrip("/").rsplit("/", 1)[-1]
        if game.bottle_name:
            bottle = game.bottle_name
        if not bottle:
            return failed(facts, "the game runs in Bottles' Flatpak, but its environment names no "
                          "WINEPREFIX to tell its bottle by")
        command = ("flatpak", "run", "--command=bottles-cli", app, "run", "-b", bottle, "-e", exe)
        said = " ".join(shell_quoted(word) for word in command) + " "
        if facts.options.run:
            return Exec(command, dict(facts.env), (
                (OUT, PREFIX + "starting the HUD in bottle %s through Bottles: %s"
                 % (shell_quoted(bottle), said)),))
        return advised(facts, "the game runs in bottle %s of Bottles' Flatpak (%s), out of reach "
                       "of a HUD started here. Start the HUD in that bottle with (or give --run "
                       "to have this done):" % (bottle, app), said)
    if app == "com.valvesoftware.Steam":
        return flatpak_steam(facts, game, "the game runs in Flatpak Steam (%s)" % app)
    if app == "net.lutris.Lutris":
        text = ("the game runs in Lutris' Flatpak (%s), out of reach of a HUD started here. In "
                "Lutris, select the game, choose \"Run EXE inside Wine prefix\" and pick %s."
                % (app, exe))
    elif app == "com.heroicgameslauncher.hgl":
        text = ("the game runs in Heroic's Flatpak (%s), out of reach of a HUD started here. In "
                "Heroic, open the game's settings, choose \"Run EXE on Prefix\" and pick %s."
                % (app, exe))
    else:
        text = ("the game runs in the Flatpak %s, out of reach of a HUD started here. Start %s "
                "from inside that Flatpak, in the game's prefix, as the runner's own menus allow."
                % (app or "(its app id unknown)", exe))
    return End(((ERR, PREFIX + text),), 1)


def game_wine(game):
    """The game's Wine: the loader it starts its children with, else the
    Wine beside the preloader the process runs; or the reason."""
    wine = game.environ.get("WINELOADER", "")
    if wine:
        return wine, None
    if game.exe is None:
        return None, "cannot see which program process %d runs" % game.pid
    name = game.exe.rsplit("/", 1)[-1]
    if name in ("wine-preloader", "wine64-preloader"):
        return game.exe[:-len("-preloader")], None
    if name in ("wine", "wine64"):
        return game.exe, None
    return None, "the game's process %d runs %s, which is not Wine" % (game.pid, game.exe)


def d3d9_order(overrides):
    """The load order WINEDLLOVERRIDES gives d3d9 ("" when none)."""
    order = ""
    for entry in overrides.split(";"):
        names = "," + entry.split("=", 1)[0].lower() + ","
        if ",d3d9," in names or ",d3d9.dll," in names:
            order = entry.split("=", 1)[1] if "=" in entry else ""
    return order


def wine_prefix(environ, cwd, home):
    """The prefix a Wine process runs in: WINEPREFIX, else Wine's own
    default under its home (home when it has none), relative to its
    folder."""
    prefix = environ.get("WINEPREFIX") or (environ.get("HOME") or home) + "/.wine"
    return prefix if prefix.startswith("/") else cwd + "/" + prefix


def ctype_settings(env, exe, utf8):
    """What the HUD's Wine needs to read a path that is not ASCII under a
    locale that is not UTF-8 (POSIX, or one not installed): a UTF-8
    character type, in LC_ALL if that is set, as it overrides the rest."""
    if exe.isascii() or utf8:
        return []
    return [("LC_ALL" if env.get("LC_ALL") else "LC_CTYPE", UTF8_CTYPE)]


def dll_disabled(overrides, name):
    """Whether WINEDLLOVERRIDES disables the DLL (an empty load order)."""
    for entry in overrides.split(";"):
        names, _, order = entry.partition("=")
        if name in [n.strip().lower() for n in names.split(",")] and not order.strip():
            return True
    return False


def early_cause(env, exe, utf8):
    """The likeliest cause of a HUD that ends in its first seconds, from what
    its Wine is given."""
    if dll_disabled(env.get("WINEDLLOVERRIDES", ""), "d3dx9_36"):
        return ("d3dx9_36.dll is missing: WINEDLLOVERRIDES disables it (%s), and the HUD draws "
                "with D3DX 9" % shell_quoted(env["WINEDLLOVERRIDES"]))
    if not exe.isascii() and not utf8:
        return ("Wine cannot read the HUD's path, %s, under a locale that is not UTF-8; "
                "give the HUD a folder whose name is ASCII" % shell_quoted(exe))
    return ("a DLL it needs is missing, most likely d3dx9_36.dll (Wine's own, or "
            "winetricks d3dx9)")


def early_end(cause, code, seconds, unshown=False):
    """The line for a HUD that ended seconds after its start with exit code
    code (None: by a signal), or None where there is nothing to say: an end
    by a signal is someone's doing (a launch client's 128 and its number
    too, as the service's once the game has ended), 0 is no fault, 127 has
    been said already (it could not be run), and an end after the first
    seconds is no start's fault unless it came before the HUD's window
    (unshown)."""
    if code is None or not 0 < code < CANNOT_RUN:
        return None
    if seconds > EARLY_SECONDS and not unshown:
        return None
    return "the HUD ended with status %d, %.0f s after its start: likely %s" % (
        code, seconds, cause)


def decide_on_host(facts, game):
    """The HUD's Wine out here, with exactly the game's Wine variables."""
    exe = facts.hud.path
    genv = game.environ
    wine, problem = game_wine(game)
    if problem:
        return failed(facts, problem)
    env = dict(facts.env)
    for variable in MATCHED_VARIABLES:
        if variable in genv:
            env[variable] = genv[variable]
        else:
            env.pop(variable, None)
    prefix = env["WINEPREFIX"] = wine_prefix(genv, game.cwd, facts.env.get("HOME", ""))
    if facts.host_wine is None:
        return Need("host_wine", (wine, prefix, os.path.dirname(exe)))
    if not facts.host_wine.wine_runs_here:
        return no_service_help(facts, game, "a container", "the game's Wine, %s, is not on this "
                               "system (is the game in a container?)" % shell_quoted(wine))
    if env.get("WINEFSYNC", "0") == "1":
        sync = "fsync"
    elif env.get("WINEESYNC", "0") == "1":
        sync = "esync"
    else:
        sync = "wineserver sync (no esync, no fsync)"
    # The HUD renders as the game does: the game's configs when it has
    # them, else the caller's own.
    d3d_config = genv.get("WINE_D3D_CONFIG", facts.env.get("WINE_D3D_CONFIG", ""))
    dxvk_config = genv.get("DXVK_CONFIG", facts.env.get("DXVK_CONFIG", ""))
    for variable, value in (("WINE_D3D_CONFIG", d3d_config), ("DXVK_CONFIG", dxvk_config)):
        env.pop(variable, None)
        if value:
            env[variable] = value
    added = []
    kept = facts.env.get("TAVREL_KEEP_WINE_DEFAULTS") != "1"
    if kept:
        added = wined3d_settings(d3d_config)
        order = d3d9_order(env.get("WINEDLLOVERRIDES", ""))
        if not order and facts.host_wine.registry_d3d9_native:
            order = "native"
        if order.startswith("n") and facts.host_wine.dll_is_dxvk:
            added += dxvk_settings(dxvk_config)
        env.update(added)
    if facts.ctype_utf8 is None and not exe.isascii():
        return Need("ctype_utf8")
    ctype = ctype_settings(env, exe, facts.ctype_utf8)
    added += ctype
    env.update(ctype)
    # The wine command keeps Wine's notes on unimplemented calls quiet
    # unless asked; its loader, run directly, would print some every frame.
    env.setdefault("WINEDEBUG", "fixme-all")
    start = before_start(facts, game, ())
    if isinstance(start, (Need, End)):
        return start
    lines, hud_display = start
    if hud_display:
        env["DISPLAY"] = hud_display
    lines.append((OUT, PREFIX + "starting %s in prefix %s with Wine %s, %s, %s"
                  % (shell_quoted(exe), shell_quoted(prefix), shell_quoted(wine), sync,
                     settings_said(added, kept))))
    utf8 = facts.ctype_utf8 or bool(ctype)
    return Exec((wine, exe), env, tuple(lines), hud_display,
                early_cause=early_cause(env, exe, utf8))
