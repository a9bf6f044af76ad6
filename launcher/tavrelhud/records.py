"""The launcher's records: the facts it gathers (arguments, environment, the
game's windows and process as this system shows them, its container, its
display) and the actions its decision ends in. Plain values only: the
decision reads them and does no I/O of its own."""

from typing import Dict, Mapping, NamedTuple, Optional, Tuple


class Options(NamedTuple):
    """What the launcher's own arguments say; error is the reason they are
    refused."""
    wait: bool = False
    run: bool = False
    hud: Optional[str] = None
    # The wrapper's mark, when this is the HUD's side of a wrapped game.
    for_game: Optional[str] = None
    command: Tuple[str, ...] = ()
    help: bool = False
    error: Optional[str] = None


class HudFile(NamedTuple):
    """The HUD's file: the absolute path found, or none (given names what
    the player gave, None when nothing was)."""
    path: Optional[str]
    given: Optional[str] = None


class SandboxMatch(NamedTuple):
    """A process whose innermost PID namespace numbers it as a window says."""
    pid: int
    runs_wine: bool
    started: Optional[int]


class Window(NamedTuple):
    """A window titled as the game's, its _NET_WM_PID and what that process
    is here."""
    id: int
    pid: Optional[int]
    # When the process of that number here started, in clock ticks.
    started: Optional[int] = None
    # Whether the process of that number here runs Wine; if not, the
    # processes of that number in sandboxes of their own.
    runs_wine: bool = True
    sandbox_matches: Tuple[SandboxMatch, ...] = ()
    # Beside a wrapped game: whether its process carries the wrapper's mark.
    marked: bool = False


class Game(NamedTuple):
    """The game's process, as this system sees it."""
    pid: int
    exists: bool = True
    owner: int = 0
    owner_name: str = ""
    # Its environment, None when it cannot be read; entries counts what was
    # there before odd names were left out.
    environ: Optional[Mapping[str, str]] = None
    entries: int = 0
    exe: Optional[str] = None
    cwd: str = "/"
    mount_namespace: Optional[str] = None
    # /run/host/container-manager inside its root, "" when there is none.
    manager: str = ""
    flatpak_info: bool = False
    flatpak_info_app: Optional[str] = None
    # Whether the HUD's file is the same file at its path inside the game's
    # root (True when that root cannot be looked into).
    hud_visible: bool = True
    # The Name in the bottle.yml of its prefix, for Bottles.
    bottle_name: Optional[str] = None
    # Its Wine prefix's folder as (device, inode), seen through its root;
    # None when it cannot be seen.
    prefix_id: Optional[Tuple[int, int]] = None


class RunningHud(NamedTuple):
    """A window titled as the HUD's: its process as this system numbers it
    and that process's Wine prefix, as Game.prefix_id (None: unseen)."""
    window: int
    pid: Optional[int]
    prefix_id: Optional[Tuple[int, int]] = None


class WineDesktop(NamedTuple):
    """The Wine desktop whose window the game's window sits in (name None:
    none, the screen's own); argument, what its explorer was told after
    /desktop= where it was (NAME or NAME,WxH); usual, the desktop a HUD
    started as usual in the game's prefix goes to (the registry's, else
    Wine's own Default)."""
    name: Optional[str] = None
    argument: Optional[str] = None
    usual: str = "Default"


class MemoryRead(NamedTuple):
    """Whether opening the game's memory is refused where the HUD will
    run, and Yama's ptrace_scope (None: no Yama)."""
    refused: bool = False
    ptrace_scope: Optional[str] = None


class Service(NamedTuple):
    """What reaching the game's launcher service takes."""
    client: Optional[str] = None
    # DBUS_SESSION_BUS_ADDRESS to set (the usual socket), when unset.
    bus_address: Optional[str] = None
    bus_socket: str = ""
    bus_found: bool = True
    names: Tuple[str, ...] = ()
    # The game's process and its parents.
    lineage: Tuple[int, ...] = ()


class HostWine(NamedTuple):
    """What the game's Wine and prefix show out here."""
    wine_runs_here: bool = True
    registry_d3d9_native: bool = False
    # Whether the first d3d9.dll found (beside the HUD, syswow64, system32)
    # is DXVK's; None when there is none.
    dll_is_dxvk: Optional[bool] = None


class Gamescope(NamedTuple):
    """Whether the game's display is gamescope's (its root's atom says so),
    and gamescope's first display, where its overlays go (None: not
    found)."""
    root_atom: bool = False
    first_display: Optional[str] = None


class Display(NamedTuple):
    """The display the game is on: problem says why it cannot be used."""
    problem: Optional[str] = None


class Facts(NamedTuple):
    """What the launcher knows when it decides: each later field is gathered
    only once the decision asks for it (None until then)."""
    options: Options
    env: Mapping[str, str]
    # The entry's absolute path, and this user.
    entry: str
    hud: HudFile
    uid: int = 0
    user_name: str = ""
    own_mount_namespace: Optional[str] = None
    display: Optional[Display] = None
    windows: Optional[Tuple[Window, ...]] = None
    # Beside a wrapped game: whether the wrapper still runs.
    wrapper_running: bool = True
    game: Optional[Game] = None
    # The HUDs on the display.
    huds: Optional[Tuple[RunningHud, ...]] = None
    desktop: Optional[WineDesktop] = None
    gamescope: Optional[Gamescope] = None
    service: Optional[Service] = None
    host_wine: Optional[HostWine] = None
    memory: Optional[MemoryRead] = None
    # Whether the character type the HUD's Wine is given (its LC_ALL,
    # LC_CTYPE or LANG) is a UTF-8 one installed here, to read its path by.
    ctype_utf8: Optional[bool] = None


class WrapperFacts(NamedTuple):
    """What the wrapper knows before the game starts."""
    options: Options
    env: Mapping[str, str]
    entry: str
    hud: HudFile
    # The front for Steam's launcher service beside the entry; None when it
    # is not there.
    service_front: Optional[str]
    mark: str


# Actions. Lines are (stream, text): 1 standard output, 2 standard error.

class Exec(NamedTuple):
    """Say the lines, then start argv with env (from a terminal as this
    process's child, which it waits for; as the wrapper's HUD side by
    becoming it; or apart), and mark the HUD's window before it maps:
    under gamescope as the overlay on overlay_display, else as transient
    for the game's window (transient_for: the display's name and the
    window), for as long as the HUD runs."""
    argv: Tuple[str, ...]
    env: Dict[str, str]
    lines: Tuple[Tuple[int, str], ...] = ()
    overlay_display: Optional[str] = None
    transient_for: Optional[Tuple[str, int]] = None
    # The likeliest cause, should the HUD end in its first seconds.
    early_cause: Optional[str] = None
    # Where argv starts the HUD as a process apart and ends (Wine's explorer
    # joining the game's desktop): the prefix (device, inode) the HUD runs
    # in. The launcher then stays, takes the HUD window of that prefix for
    # its own, waits for its process, and ends it when told to end.
    apart: Optional[Tuple[int, int]] = None
    # Beside a wrapped game, the game's process, whose end ends a HUD apart
    # (which would keep the game's desktop, and so its command, running).
    ends_with: Optional[int] = None


class End(NamedTuple):
    lines: Tuple[Tuple[int, str], ...]
    status: int


class Wait(NamedTuple):
    """Look again in a moment; the line is said once."""
    line: Optional[str] = None


class Need(NamedTuple):
    """Gather this fact first (a Facts field), with what finding it takes."""
    what: str
    detail: Tuple = ()


class Wrap(NamedTuple):
    """Run the game's command with these variables added, and the HUD's side
    beside it."""
    command: Tuple[str, ...]
    added: Dict[str, str]
    hud_options: Options
