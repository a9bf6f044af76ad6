#!/bin/bash
# Starts TavrelHud.exe beside a rally game that runs under Wine: in the
# game's prefix, under the game's Wine and wineserver, with the game's sync
# mode, all read from the running game itself. A game inside Steam's
# runtime container (Proton, umu) gets the HUD through the container's
# launcher service; for one in a Flatpak, or without the service, the
# launcher says the step that is left.
#   tavrel-hud-linux.sh [--wait] [--run] [--hud PATH] [PATH/TO/TavrelHud.exe]
#   tavrel-hud-linux.sh [--run] [--hud PATH] [--] COMMAND...
# With a COMMAND (a runner's %command%), it runs the game itself and starts
# the HUD beside the game's window; the HUD ends with the game, and the game's
# exit status is this script's. A word ending in .exe is the HUD, never the
# first word of a command; --hud names the HUD whatever its name.
# --run: for a game in Bottles' Flatpak, run the bottles-cli command
# instead of printing it.
# TAVREL_KEEP_WINE_DEFAULTS=1 starts the HUD without the settings below that
# make a small Direct3D 9 window cheap.
set -uo pipefail

readonly GAME_TITLE="Pellmire Rally - DirectX9"
readonly WAIT_INTERVAL=0.5
# What the HUD's Wine must share with the game's to reach the same
# wineserver and load the same DLLs.
readonly MATCHED_VARIABLES=(WINEPREFIX WINEESYNC WINEFSYNC WINEDLLPATH WINELOADER WINESERVER
    WINEDLLOVERRIDES WINEARCH LD_LIBRARY_PATH)

say() { printf 'tavrel-hud-linux: %s\n' "$*"; }
# fail LINE...: the reason, and ends with 1; in one line when the HUD is
# started beside a game this script runs, whose log it goes to.
fail() {
    if [ -n "$for_game" ]; then
        printf 'tavrel-hud-linux: %s\n' "$*" >&2
    else
        printf 'tavrel-hud-linux: %s\n' "$@" >&2
    fi
    exit 1
}

readonly USAGE="usage: $0 [--wait] [--run] [--hud PATH] [PATH/TO/TavrelHud.exe | [--] COMMAND...]"
wait_for_game=0 run_runner=0
exe="" command=()
# --for-game=MARK: the HUD for the game whose processes carry MARK in
# GAME_MARK, as the wrapper below starts this script again beside the game.
for_game=""
while [ $# -gt 0 ]; do
    case $1 in
        --wait) wait_for_game=1 ;;
        --run) run_runner=1 ;;
        --hud=*) exe=${1#--hud=} ;;
        --hud)
            [ $# -gt 1 ] || fail "--hud needs the HUD's path" "$USAGE"
            exe=$2
            shift
            ;;
        --for-game=*) for_game=${1#--for-game=} wait_for_game=1 ;;
        -h | --help)
            printf '%s\n' "$USAGE"
            exit 0
            ;;
        --)
            shift
            command=("$@")
            break
            ;;
        -*) fail "unknown option $1" "$USAGE" ;;
        *.exe | *.EXE) exe=$1 ;;
        *)
            command=("$@")
            break
            ;;
    esac
    shift
done

# The variable that marks the processes of a game the wrapper started.
readonly GAME_MARK=TAVREL_HUD_GAME
# Ending the wrapper's HUD: the Wine it runs under, or the launch client
# whose leaving makes the launcher service end the HUD.
readonly END_SIGNAL=TERM

# run_wrapped: the wrapper: runs the game's command as this script's child
# and starts this script again beside it, to start the HUD once the game's
# window shows; ends that HUD with the game, and returns the game's status.
# The game's processes are known by a mark in their environment, which Wine,
# Proton and the runtime container pass on to every process of the game,
# whoever its parent is by then (a launcher that started the game and left).
run_wrapped() {
    local mark=$$-${EPOCHREALTIME//[!0-9]/} word steam="" umu="" game_process="" hud_process=""
    local status signalled attach=(--for-game="$mark")
    [ -z "$exe" ] || attach+=(--hud="$exe")
    [ "$run_runner" = 0 ] || attach+=(--run)
    # Under Steam, Proton runs its launcher service beside the game when told
    # to, and the HUD starts through it inside the game's container; umu
    # runs one when told by its own variable. A value the player set stays.
    [ -z "${SteamAppId:-}${STEAM_COMPAT_APP_ID:-}" ] || steam=1
    for word in "${command[@]}"; do
        case ${word##*/} in
            _v2-entry-point | proton) steam=1 ;;
            umu-run | umu_run.py) umu=1 ;;
        esac
    done
    # Set before the game starts, whose shell resets them.
    trap 'signalled=1; kill -INT "$game_process" 2>/dev/null' INT
    trap 'signalled=1; kill -TERM "$game_process" 2>/dev/null' TERM
    # The game keeps this script's standard input (an asynchronous command
    # would get /dev/null) and the signals a shell leaves to its commands.
    (
        export "$GAME_MARK=$mark"
        if [ -n "$umu" ]; then
            export UMU_CONTAINER_NSENTER="${UMU_CONTAINER_NSENTER-1}"
        elif [ -n "$steam" ]; then
            export STEAM_COMPAT_LAUNCHER_SERVICE="${STEAM_COMPAT_LAUNCHER_SERVICE-proton}"
        fi
        exec "${command[@]}"
    ) <&0 &
    game_process=$!
    # The HUD's lines go with the launcher's to standard error, so that
    # standard output is the game's alone. What the runner preloads into the
    # game (Steam's overlay) is the game's: not the launcher's tools', which
    # would each complain of the library built for the other word size, nor
    # the HUD's.
    (
        unset LD_PRELOAD
        exec "$BASH" "$0" "${attach[@]}"
    ) </dev/null >&2 &
    hud_process=$!
    # A signal passed on cuts the wait short; the game's own end does not.
    while :; do
        signalled=0
        wait "$game_process"
        status=$?
        if [ "$signalled" = 0 ] || [ "$status" -le 128 ]; then
            break
        fi
    done
    trap - INT TERM
    kill -"$END_SIGNAL" "$hud_process" 2>/dev/null
    wait "$hud_process"
    return "$status"
}

if [ ${#command[@]} -gt 0 ]; then
    run_wrapped
    exit
fi

# The HUD: the one named, else the one shipped beside this script, else the
# one the Windows build made.
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "$exe" ]; then
    for candidate in "$here/TavrelHud.exe" "$here/../build/windows-x86/TavrelHud.exe"; do
        if [ -f "$candidate" ]; then
            exe=$candidate
            break
        fi
    done
    [ -n "$exe" ] || fail "no TavrelHud.exe beside $here nor in the build folder; give its path"
fi
[ -f "$exe" ] || fail "$exe: no such file"
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")

# find_game_windows: the X windows titled exactly GAME_TITLE, one a line.
find_game_windows() {
    if command -v xdotool >/dev/null; then
        xdotool search --name "^${GAME_TITLE}\$" 2>/dev/null
    else
        # xwininfo lists each window as: 0x1a00003 "title": (...) geometry
        xwininfo -root -tree 2>/dev/null |
            sed -n "s/^ *\(0x[0-9a-f]*\) \"${GAME_TITLE}\": .*/\1/p"
    fi
}

# window_pid WINDOW: the window's _NET_WM_PID, which Wine's X11 driver sets.
window_pid() {
    local line
    line=$(xprop -id "$1" _NET_WM_PID 2>/dev/null) || return 1
    [[ $line =~ =\ ([0-9]+)$ ]] || return 1
    printf '%s\n' "${BASH_REMATCH[1]}"
}

# start_time PID: when the process started, in clock ticks since boot.
start_time() {
    local stat fields
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    # Field 22; the name before it is parenthesised and may hold blanks.
    read -ra fields <<<"${stat##*) }"
    printf '%s\n' "${fields[19]}"
}

# runs_wine PID: whether the process looks like a Wine program: Wine's
# loader or preloader, or Wine's variables in its environment.
runs_wine() {
    local loader
    loader=$(readlink "/proc/$1/exe" 2>/dev/null) || loader=""
    case ${loader##*/} in
        wine | wine64 | wine-preloader | wine64-preloader) return 0 ;;
    esac
    tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | grep -qE '^WINE(PREFIX|LOADER)='
}

# host_pid PID: the process a window's _NET_WM_PID names, as this shell
# sees it. A sandbox with a PID namespace of its own (Flatpak) gives its
# windows its own numbers; the NSpid line of a process's status lists its
# number in each namespace, ours first and the innermost last.
host_pid() {
    local wanted=$1 status key ids candidates=() candidate chosen="" newest=-1 started
    if runs_wine "$wanted"; then
        printf '%s\n' "$wanted"
        return
    fi
    for status in /proc/[0-9]*/status; do
        while read -r key ids; do
            [ "$key" = NSpid: ] || continue
            read -ra ids <<<"$ids"
            if [ ${#ids[@]} -gt 1 ] && [ "${ids[-1]}" = "$wanted" ]; then
                candidates+=("${ids[0]}")
            fi
            break
        done <"$status" 2>/dev/null
    done
    # Several sandboxes may each have a process of that number: the Wine
    # one, the newest if more than one.
    for candidate in "${candidates[@]}"; do
        runs_wine "$candidate" || continue
        started=$(start_time "$candidate") || continue
        if [ "$started" -ge "$newest" ]; then
            chosen=$candidate newest=$started
        fi
    done
    printf '%s\n' "${chosen:-$wanted}"
}

if ! command -v xprop >/dev/null || ! { command -v xdotool || command -v xwininfo; } >/dev/null; then
    fail "needs xprop and xdotool or xwininfo (Debian: apt install x11-utils xdotool)"
fi
[ -n "${DISPLAY:-}" ] || fail "DISPLAY is not set: run this on the display the game is on"

# game_windows: the game windows to choose from: all of them, or beside a
# game the wrapper started, that game's own (its process carries the mark),
# and none once the wrapper has gone.
game_windows() {
    local window process
    if [ -z "$for_game" ]; then
        find_game_windows
        return
    fi
    kill -0 "$PPID" 2>/dev/null || exit 0
    for window in $(find_game_windows); do
        process=$(window_pid "$window") || continue
        process=$(host_pid "$process")
        if tr '\0' '\n' <"/proc/$process/environ" 2>/dev/null | grep -qxF "$GAME_MARK=$for_game"; then
            printf '%s\n' "$window"
        fi
    done
}

windows=$(game_windows)
if [ -z "$windows" ] && [ "$wait_for_game" = 1 ]; then
    say "waiting for a window titled \"$GAME_TITLE\""
    while [ -z "$windows" ]; do
        sleep "$WAIT_INTERVAL"
        windows=$(game_windows)
    done
fi
[ -n "$windows" ] || fail "no window titled \"$GAME_TITLE\" on $DISPLAY: start the game first, or give --wait"

# Of several game windows, the one whose process started last.
pid="" newest=-1 count=0
for window in $windows; do
    count=$((count + 1))
    window_pid=$(window_pid "$window") || continue
    started=$(start_time "$window_pid") || started=0
    if [ "$started" -ge "$newest" ]; then
        pid=$window_pid newest=$started
    fi
done
[ -n "$pid" ] || fail "the game's window has no _NET_WM_PID, so its process is unknown (is it a Wine window?)"
if [ "$count" -gt 1 ]; then
    say "found $count windows titled \"$GAME_TITLE\"; taking the newest, of process $pid"
fi

window_pid=$pid
pid=$(host_pid "$window_pid")
if [ "$pid" != "$window_pid" ]; then
    say "the game's window names process $window_pid of a sandbox's own PID namespace; here it is process $pid"
fi

# The game's process must be ours: another user's wineserver is out of reach.
[ -d "/proc/$pid" ] || fail "the game's process $pid has ended (the window is stale)"
owner=$(stat -c %u "/proc/$pid")
if [ "$owner" != "$(id -u)" ]; then
    name=$(id -nu "$owner" 2>/dev/null || echo "uid $owner")
    fail "the game's process $pid belongs to user $name, not to $(id -nu): run this as $name"
fi

# Whether the kernel lets the HUD read the game's memory. A Wine that reads
# it from the reading process itself (Proton's, with process_vm_readv) needs
# what opening /proc/PID/mem for reading needs: the ptrace rights over the
# game that Yama's ptrace_scope limits, at 1 to the game's ancestors and the
# tracer it names. The HUD is neither: it is the game's sibling.
readonly PTRACE_SCOPE=/proc/sys/kernel/yama/ptrace_scope
readonly REFUSED=3
# The open, as a shell command on the game's process number $1: exits with
# $2 if the kernel refuses it, with 0 if it opens or the process is not seen.
# shellcheck disable=SC2016 # expanded by that shell, not this one
readonly MEMORY_OPEN='[ -e "/proc/$1" ] || exit 0; true 2>/dev/null <"/proc/$1/mem" || exit "$2"'
readonly LOWER_SCOPE="To allow it until the next boot: sudo sysctl kernel.yama.ptrace_scope=0; for good, kernel.yama.ptrace_scope = 0 in a file in /etc/sysctl.d, or your distribution's own way."

# check_memory_read [RUNNER...]: says in one line on standard error if the
# game's memory cannot be read from where the HUD will run, why, and the
# fix. RUNNER (the container's launch client) runs the open there; without
# it the open runs here, in a child of this process, which becomes the HUD.
check_memory_read() {
    local scope why hope="as a Wine that reads through its wineserver may still manage" fix=""
    "$@" sh -c "$MEMORY_OPEN" sh "$pid" "$REFUSED" </dev/null >/dev/null 2>&1
    [ $? = "$REFUSED" ] || return 0
    scope=$(cat "$PTRACE_SCOPE" 2>/dev/null) || scope=""
    case $scope in
        1)
            why="kernel.yama.ptrace_scope is 1: only the game's ancestors and the tracer it names may read it"
            fix=$LOWER_SCOPE
            ;;
        2)
            why="kernel.yama.ptrace_scope is 2: only a process with CAP_SYS_PTRACE may read it"
            hope="though its wineserver cannot read it either" fix=$LOWER_SCOPE
            ;;
        3)
            why="kernel.yama.ptrace_scope is 3: no process may read it"
            hope="though its wineserver cannot read it either"
            fix="3 cannot be lowered until the next boot: change it to kernel.yama.ptrace_scope = 0 where it is set (a file in /etc/sysctl.d, or your distribution's own way), then restart."
            ;;
        "") why="there is no $PTRACE_SCOPE (no Yama), so another security module (AppArmor, SELinux) or the game itself refuses it" ;;
        *) why="kernel.yama.ptrace_scope is $scope, so another security module (AppArmor, SELinux) or the game itself refuses it" ;;
    esac
    printf 'tavrel-hud-linux: %s\n' "the kernel does not let the HUD read the game's memory (opening /proc/$pid/mem was refused; $why), and under a Wine that reads it from the HUD's own process, as Proton's does, the HUD will show zeros; starting it anyway, $hope.${fix:+ $fix}" >&2
}

# The game's environment, NUL-separated, taken as data: each value is only
# ever assigned, never run or expanded.
declare -A game
{ exec 3<"/proc/$pid/environ"; } 2>/dev/null ||
    fail "cannot read the environment of the game's process $pid (/proc/$pid/environ)"
entries=0 pressure_vessel=""
while IFS= read -r -d '' entry <&3; do
    entries=$((entries + 1))
    name=${entry%%=*}
    [[ $entry == *=* && $name =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || continue
    game[$name]=${entry#*=}
    [[ $name == PRESSURE_VESSEL_* ]] && pressure_vessel=1
done
exec 3<&-
[ "$entries" -gt 0 ] || fail "the game's process $pid shows an empty environment (has it ended?)"

# with_key LIST SEPARATORS KEY VALUE: LIST with KEY set to VALUE and its
# other entries kept, joined by the first separator ("a=1,b=2" style,
# blanks around keys allowed).
with_key() {
    local list=$1 separators=$2 key=$3 value=$4 kept=() entry name
    local - IFS=$separators
    set -f
    for entry in $list; do
        name=${entry%%=*}
        name=${name//[[:space:]]/}
        [ -n "$name" ] && [ "$name" != "$key" ] && kept+=("$entry")
    done
    kept+=("$key$value")
    printf '%s' "${kept[*]}"
}

# The settings that make a small Direct3D 9 window cheap, for the HUD's
# process alone, gathered as NAME=VALUE words in `added`.
added=()
# add_wined3d_settings CONFIG: Wine's own Direct3D hands its work to a
# command-stream thread that spins while it waits; for five bars a frame the
# thread costs far more than the drawing it takes off the HUD's thread (about
# five times the CPU, docs/figures.md). CONFIG is the game's WINE_D3D_CONFIG.
add_wined3d_settings() {
    added+=("WINE_D3D_CONFIG=$(with_key "$1" ',;' csmt =0)")
}
# add_dxvk_settings CONFIG: DXVK starts a shader-compiler thread per core,
# and the HUD compiles a handful of pipelines once; and DXVK would otherwise
# write TavrelHud.dxvk-cache and TavrelHud_d3d9.log into the current folder,
# where the HUD writes no files. CONFIG is the game's DXVK_CONFIG.
add_dxvk_settings() {
    added+=("DXVK_CONFIG=$(with_key "$1" ';' dxvk.numCompilerThreads " = 1")"
        DXVK_STATE_CACHE=disable DXVK_LOG_LEVEL=none)
}
# added_said: what the one line says of `added`.
added_said() {
    local text
    if [ ${#added[@]} -gt 0 ]; then
        text="adding $(printf '%q ' "${added[@]}")"
        printf '%s' "${text% }"
    else
        printf 'adding nothing (TAVREL_KEEP_WINE_DEFAULTS=1)'
    fi
}

# --- gamescope ---------------------------------------------------------------
# gamescope shows one focused window, and a second ordinary window replaces
# the game. A window marked GAMESCOPE_EXTERNAL_OVERLAY=1 before it is mapped
# is drawn over the game at the top-left instead, 1:1, without taking its
# focus; gamescope takes such windows from its first Xwayland display only
# (GAMESCOPE_XWAYLAND_SERVER_ID 0 on its root), which need not be the game's
# (Steam Deck: Steam on the first, games on the second). It stretches every
# window it maps to the whole output unless the window's size hints fix its
# size; the HUD's window has a fixed size, which Wine says in its hints.
readonly HUD_TITLE="Tavrel HUD made from D3D Tutorial 03: Matrices"
readonly OVERLAY_WAIT_SECONDS=60
readonly OVERLAY_POLL_INTERVAL=0.01

# root_cardinal DISPLAY ATOM: a CARDINAL on a display's root window.
root_cardinal() {
    local line
    line=$(DISPLAY=$1 xprop -root "$2" 2>/dev/null) || return 1
    [[ $line =~ =\ ([0-9]+) ]] || return 1
    printf '%s\n' "${BASH_REMATCH[1]}"
}

# gamescope_first_display: the first Xwayland display of the gamescope the
# game's display belongs to: that display itself, or another display of the
# same gamescope (GAMESCOPE_PID on both roots) among the local X sockets.
gamescope_first_display() {
    local server owner socket display
    server=$(root_cardinal "$DISPLAY" GAMESCOPE_XWAYLAND_SERVER_ID) || return 1
    if [ "$server" = 0 ]; then
        printf '%s\n' "$DISPLAY"
        return
    fi
    owner=$(root_cardinal "$DISPLAY" GAMESCOPE_PID) || return 1
    for socket in /tmp/.X11-unix/X[0-9]*; do
        display=:${socket##*/X}
        if [ "$(root_cardinal "$display" GAMESCOPE_PID)" = "$owner" ] &&
            [ "$(root_cardinal "$display" GAMESCOPE_XWAYLAND_SERVER_ID)" = 0 ]; then
            printf '%s\n' "$display"
            return
        fi
    done
    return 1
}

# still_running PID: whether the process runs; one that has ended but is
# not yet waited for (a zombie) does not.
still_running() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

# mark_overlay HUD_PID: marks the HUD's top-level X window, found by its
# title (Wine's X window exists, unmapped, while the HUD makes its Direct3D
# device) among those not yet marked (another HUD's), as an overlay; gives
# up once the HUD has ended, or after a bound.
mark_overlay() {
    local deadline=$((SECONDS + OVERLAY_WAIT_SECONDS)) window
    while still_running "$1"; do
        # xwininfo lists each window as: 0x1a00003 "title": (...) geometry
        for window in $(DISPLAY=$hud_display xwininfo -root -children 2>/dev/null |
            sed -n "s/^ *\(0x[0-9a-f]*\) \"${HUD_TITLE}\": .*/\1/p"); do
            [[ $(DISPLAY=$hud_display xprop -id "$window" GAMESCOPE_EXTERNAL_OVERLAY 2>/dev/null) == *"= 1" ]] &&
                continue
            DISPLAY=$hud_display xprop -id "$window" \
                -f GAMESCOPE_EXTERNAL_OVERLAY 32c -set GAMESCOPE_EXTERNAL_OVERLAY 1
            return
        done
        if [ "$SECONDS" -ge "$deadline" ]; then
            printf 'tavrel-hud-linux: %s\n' "no window titled \"$HUD_TITLE\" on $hud_display within $OVERLAY_WAIT_SECONDS s: the HUD is not marked as gamescope's overlay" >&2
            return
        fi
        sleep "$OVERLAY_POLL_INTERVAL"
    done
}

# under_gamescope: whether the game runs under gamescope, as its
# environment or its display says.
under_gamescope() {
    [[ -v game[GAMESCOPE_WAYLAND_DISPLAY] ]] || root_cardinal "$DISPLAY" GAMESCOPE_XWAYLAND_SERVER_ID >/dev/null
}

# gamescope_unserved WHERE: ends with the reason when the game runs under
# gamescope WHERE the launcher cannot reach it: a HUD that Proton starts
# with the game is no overlay, and would take the game's place on screen.
gamescope_unserved() {
    under_gamescope || return 0
    fail "the game runs $1 under gamescope, where the HUD cannot be served: its launcher service is out of reach from here, and a HUD that Proton starts with the game (PROTON_REMOTE_DEBUG_CMD) is not gamescope's overlay and would take the game's place on screen"
}

# gamescope_prepare: under gamescope, the display the HUD goes on in
# hud_display, and the HUD's window marked as an overlay before it is
# mapped. False when the game is not under gamescope.
gamescope_prepare() {
    under_gamescope || return 1
    command -v xwininfo >/dev/null ||
        fail "the game runs under gamescope, where the HUD's window is found with xwininfo (Debian: apt install x11-utils)"
    hud_display=$(gamescope_first_display) ||
        fail "the game runs under gamescope, but its first Xwayland display, the one it draws overlays from, was not found beside $DISPLAY among /tmp/.X11-unix"
    say "the game runs under gamescope: the HUD goes on its first display, $hud_display, as an overlay at the top-left"
    # In the background: this shell becomes the HUD's process (exec).
    mark_overlay "$$" >/dev/null &
}
# --- end of gamescope --------------------------------------------------------

# Inside a container the game's paths are the container's, and a Wine
# started out here reaches neither its prefix nor its wineserver: the HUD
# has to start inside, where it sees the game's files at the game's paths.

# The game's app id, as Steam and umu give it (umu's may be a hash).
appid=${game[STEAM_COMPAT_APP_ID]:-${game[SteamAppId]:-}}
[[ $appid =~ ^[A-Za-z0-9_]+$ ]] || appid=""
umu=${game[UMU_ID]+1}

# protontricks_line: the last suggestion for a Steam game, its own way of
# reaching the game's prefix from out here.
protontricks_line() {
    printf '  protontricks-launch --appid %s %q\n' "${appid:-APPID}" "$exe" >&2
}

# option_value TEXT: TEXT as the value of a variable in a launch option:
# split into words as Proton splits PROTON_REMOTE_DEBUG_CMD (shell-like),
# and read by the shell Steam runs launch options with.
option_value() {
    local text=$1 quoted
    if [[ $text =~ ^[A-Za-z0-9_./,:@%+=-]+$ ]]; then
        printf '%s' "$text"
        return
    fi
    quoted="'${text//\'/\'\\\'\'}'"
    quoted=${quoted//\\/\\\\}
    quoted=${quoted//\"/\\\"}
    quoted=${quoted//\$/\\\$}
    quoted=${quoted//\`/\\\`}
    printf '"%s"' "$quoted"
}

# advise WHY STEP: why the HUD cannot be started from here, and on a line
# of its own the step that is left; on one line beside a game the wrapper
# started.
advise() {
    if [ -n "$for_game" ]; then
        printf 'tavrel-hud-linux: %s %s\n' "$1" "$2" >&2
    else
        printf 'tavrel-hud-linux: %s\n  %s\n' "$1" "$2" >&2
    fi
}

# no_service_help WHY: how to start the HUD with a Steam or umu game in its
# container when the launcher service is not reachable; ends with 1.
no_service_help() {
    local debug_cmd
    debug_cmd=$(option_value "$exe")
    printf 'tavrel-hud-linux: %s\n' "the game runs inside $container, out of reach of a HUD started here, and $1." >&2
    # Beside a game the wrapper started, the reason alone: the wrapper has
    # set what the lines below would have the player add.
    [ -z "$for_game" ] || exit 1
    if [ -n "$umu" ]; then
        printf 'tavrel-hud-linux: %s\n' "Add one of these to the game's environment (Lutris: the game's System options, Environment variables; Heroic: the game's settings, Advanced, Environment variables), then start the game again:" >&2
        printf '%s\n' "  UMU_CONTAINER_NSENTER=1" \
            "      once: umu then runs its launcher service beside the game, and this command starts the HUD inside" \
            "  PROTON_REMOTE_DEBUG_CMD=$debug_cmd" \
            "      Proton starts the HUD with the game each time, with the game's own settings" >&2
        exit 1
    fi
    printf 'tavrel-hud-linux: %s\n' "Add one of these to the game's launch options (Steam: the game's Properties, General, Launch Options), then start the game again:" >&2
    printf '%s\n' "  STEAM_COMPAT_LAUNCHER_SERVICE=proton %command%" \
        "      once: Proton then runs its launcher service beside the game (Proton 7.0 or later), and this command starts the HUD inside" \
        "  PROTON_REMOTE_DEBUG_CMD=$debug_cmd %command%" \
        "      Proton starts the HUD with the game each time, with the game's own settings" >&2
    printf 'tavrel-hud-linux: %s\n' "or, with protontricks installed:" >&2
    protontricks_line
    exit 1
}

# visible_inside: whether the HUD is the same file at the same path inside
# the game's container (its root, as this shell sees it, is /proc/PID/root);
# true too when that root cannot be looked into.
visible_inside() {
    [ -d "/proc/$pid/root/" ] || return 0
    [ "$exe" -ef "/proc/$pid/root$exe" ]
}

# ancestors: the game's process and each of its parents, one a line.
ancestors() {
    local process=$pid key value
    while [ -n "$process" ] && [ "$process" -gt 1 ]; do
        printf '%s\n' "$process"
        value=""
        while read -r key value; do
            [ "$key" = PPid: ] && break
        done <"/proc/$process/status" 2>/dev/null
        [ "$key" = PPid: ] || break
        process=$value
    done
}

# launch_client: Steam's steam-runtime-launch-client on this system: in the
# runtime the game's tools name, in its Steam libraries, beside the
# runtime's programs the game runs under, or on PATH.
readonly LAUNCH_CLIENT=pressure-vessel/bin/steam-runtime-launch-client
readonly RUNTIMES=(SteamLinuxRuntime_sniper SteamLinuxRuntime_4 SteamLinuxRuntime_soldier)
launch_client() {
    local -a places=() libraries=()
    local entry library runtime process program steam=${game[STEAM_COMPAT_CLIENT_INSTALL_PATH]:-}
    local IFS=:
    for entry in ${game[STEAM_COMPAT_TOOL_PATHS]:-}; do
        places+=("$entry/$LAUNCH_CLIENT")
    done
    for entry in ${game[STEAM_COMPAT_LIBRARY_PATHS]:-}; do
        [ "${entry##*/}" = steamapps ] || entry=$entry/steamapps
        libraries+=("$entry")
    done
    for steam in "$steam" "${game[HOME]:-$HOME}/.local/share/Steam" "${game[HOME]:-$HOME}/.steam/steam"; do
        [ -n "$steam" ] || continue
        libraries+=("$steam/steamapps")
        # libraryfolders.vdf lists every library, each as: "path"  "/the/library"
        if [ -f "$steam/steamapps/libraryfolders.vdf" ]; then
            while IFS= read -r library; do
                libraries+=("$library/steamapps")
            done < <(sed -n 's/^[[:space:]]*"path"[[:space:]]*"\(.*\)"[[:space:]]*$/\1/p' \
                "$steam/steamapps/libraryfolders.vdf")
        fi
    done
    for library in "${libraries[@]}"; do
        for runtime in "${RUNTIMES[@]}"; do
            places+=("$library/common/$runtime/$LAUNCH_CLIENT")
        done
    done
    # Outside the container, the runtime's own wrapper started the game.
    while IFS= read -r process; do
        program=$(readlink "/proc/$process/exe" 2>/dev/null) || continue
        places+=("${program%/*}/steam-runtime-launch-client")
    done < <(ancestors)
    program=$(command -v steam-runtime-launch-client) && places+=("$program")
    for program in "${places[@]}"; do
        if [ -f "$program" ] && [ -x "$program" ]; then
            printf '%s\n' "$program"
            return 0
        fi
    done
    return 1
}

# service_name CLIENT: the launcher service's bus name for the game: the
# instance whose process is the game's or one of its parents, else the
# app's own name.
service_name() {
    local client=$1 listed line name app="" instance="" process
    listed=$("$client" --list 2>/dev/null) || true
    local -A lineage=()
    while IFS= read -r process; do
        lineage[$process]=1
    done < <(ancestors)
    while IFS= read -r line; do
        name=${line#--bus-name=}
        [ "$name" != "$line" ] || continue
        if [ "$name" = "com.steampowered.App$appid" ]; then
            app=$name
        elif [[ $name =~ ^com\.steampowered\.App${appid}\.Instance([0-9]+)$ ]]; then
            process=${BASH_REMATCH[1]}
            [[ -v lineage[$process] ]] && instance=$name
        fi
    done <<<"$listed"
    [ -n "${instance:-$app}" ] || return 1
    printf '%s\n' "${instance:-$app}"
}

# start_in_container: the HUD started through the game's launcher service,
# with the game's final environment and the settings below for the HUD
# alone; the client lives as long as the HUD, since the service ends what
# a client started once the client is gone.
start_in_container() {
    local client name setting arguments=()
    if ! visible_inside; then
        fail "$(printf '%q is not to be seen inside the game'"'"'s container, which shows your home folder, the Steam libraries and /tmp but not /usr, /opt or other folders of this system.' "$exe")" \
            "Put TavrelHud.exe under your home folder (for example ~/TavrelHud/TavrelHud.exe) or in a Steam library and give that path, or add PRESSURE_VESSEL_FILESYSTEMS_RW=$(option_value "$(dirname "$exe")") to the game's launch options."
    fi
    [ -n "$appid" ] || no_service_help "its environment names no app id (STEAM_COMPAT_APP_ID, SteamAppId) to find its launcher service by"
    client=$(launch_client) ||
        no_service_help "no steam-runtime-launch-client was found (in the runtimes of STEAM_COMPAT_TOOL_PATHS, the Steam libraries of STEAM_COMPAT_LIBRARY_PATHS, STEAM_COMPAT_CLIENT_INSTALL_PATH and libraryfolders.vdf, or on PATH) to reach the game's launcher service with"
    if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
        local bus=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus
        [ -S "$bus" ] || no_service_help "there is no D-Bus session bus here (DBUS_SESSION_BUS_ADDRESS is unset, and $bus is no socket) for its launcher service to be found on"
        export DBUS_SESSION_BUS_ADDRESS=unix:path=$bus
    fi
    name=$(service_name "$client") ||
        no_service_help "no launcher service for app $appid is on the session bus"
    if [ "${TAVREL_KEEP_WINE_DEFAULTS:-}" != 1 ]; then
        # Proton gives Direct3D 9 to DXVK unless told to use Wine's own.
        if [ "${game[PROTON_USE_WINED3D]:-0}" = 1 ]; then
            add_wined3d_settings "${game[WINE_D3D_CONFIG]:-}"
        else
            add_dxvk_settings "${game[DXVK_CONFIG]:-}"
        fi
    fi
    for setting in "${added[@]}"; do
        arguments+=("--env=$setting")
    done
    check_memory_read "$client" --bus-name="$name" --
    if gamescope_prepare; then
        arguments+=("--env=DISPLAY=$hud_display")
    fi
    say "$(printf "starting %q inside the game's container, through its launcher service %s and %q, with the game's Wine, prefix and settings, %s" \
        "$exe" "$name" "$client" "$(added_said)")"
    exec "$client" --bus-name="$name" --directory="$(dirname "$exe")" "${arguments[@]}" -- wine "$exe"
}

# flatpak_help: what a Flatpak runner offers; runs or prints Bottles' own
# command, names the others' ways, and ends with 1 unless it ran one.
flatpak_help() {
    local app=${game[FLATPAK_ID]:-} line bottle="" prefix=${game[WINEPREFIX]:-} command
    if [ -z "$app" ] && [ -r "/proc/$pid/root/.flatpak-info" ]; then
        while IFS= read -r line; do
            [[ $line == name=* ]] && app=${line#name=} && break
        done <"/proc/$pid/root/.flatpak-info"
    fi
    if ! visible_inside; then
        fail "$(printf "the game runs in the Flatpak %s, and %q is not to be seen inside it" "${app:-(unknown)}" "$exe")" \
            "Put TavrelHud.exe in a folder the Flatpak sees, or let it see this one: flatpak override --user --filesystem=$(printf '%q' "$(dirname "$exe")"):ro ${app:-APP}"
    fi
    case $app in
        com.usebottles.bottles)
            # The bottle: the name in its bottle.yml, else its folder's.
            bottle=${prefix%/}
            bottle=${bottle##*/}
            if [ -r "/proc/$pid/root$prefix/bottle.yml" ]; then
                line=$(sed -n 's/^Name: *//p' "/proc/$pid/root$prefix/bottle.yml" | head -n 1)
                line=${line#[\"\']}
                line=${line%[\"\']}
                [ -z "$line" ] || bottle=$line
            fi
            [ -n "$bottle" ] || fail "the game runs in Bottles' Flatpak, but its environment names no WINEPREFIX to tell its bottle by"
            command=(flatpak run --command=bottles-cli "$app" run -b "$bottle" -e "$exe")
            if [ "$run_runner" = 1 ]; then
                say "$(printf 'starting the HUD in bottle %q through Bottles: %s' "$bottle" "$(printf '%q ' "${command[@]}")")"
                exec "${command[@]}"
            fi
            advise "the game runs in bottle $bottle of Bottles' Flatpak ($app), out of reach of a HUD started here. Start the HUD in that bottle with (or give --run to have this done):" \
                "$(printf '%q ' "${command[@]}")"
            ;;
        com.valvesoftware.Steam)
            gamescope_unserved "in Flatpak Steam"
            advise "the game runs in Flatpak Steam ($app), whose launcher service cannot be reached from here. Add this to the game's launch options, then start the game again; Proton starts the HUD with the game:" \
                "PROTON_REMOTE_DEBUG_CMD=$(option_value "$exe") %command%"
            ;;
        net.lutris.Lutris)
            printf 'tavrel-hud-linux: %s\n' "the game runs in Lutris' Flatpak ($app), out of reach of a HUD started here. In Lutris, select the game, choose \"Run EXE inside Wine prefix\" and pick $exe." >&2
            ;;
        com.heroicgameslauncher.hgl)
            printf 'tavrel-hud-linux: %s\n' "the game runs in Heroic's Flatpak ($app), out of reach of a HUD started here. In Heroic, open the game's settings, choose \"Run EXE on Prefix\" and pick $exe." >&2
            ;;
        *)
            printf 'tavrel-hud-linux: %s\n' "the game runs in the Flatpak ${app:-(its app id unknown)}, out of reach of a HUD started here. Start $exe from inside that Flatpak, in the game's prefix, as the runner's own menus allow." >&2
            ;;
    esac
    exit 1
}

# Which container, if any: Flatpak and Steam's runtime say so in their
# processes' environment and in /run/host inside; another mount namespace
# says so on its own.
game_namespace=$(readlink "/proc/$pid/ns/mnt" 2>/dev/null)
manager=$(cat "/proc/$pid/root/run/host/container-manager" 2>/dev/null) || manager=""
container="" kind=""
if [ "${game[container]:-}" = flatpak ] || [ "$manager" = flatpak ] || [ -e "/proc/$pid/root/.flatpak-info" ]; then
    kind=flatpak
elif [ "${game[container]:-}" = pressure-vessel ] || [ -n "$pressure_vessel" ] || [ "$manager" = pressure-vessel ]; then
    kind=steam container="the Steam Linux Runtime container"
elif [ -n "$game_namespace" ] && [ "$game_namespace" != "$(readlink /proc/self/ns/mnt)" ]; then
    kind=other container="a container (a mount namespace of its own)"
elif [ -n "${game[container]:-}" ]; then
    kind=other container="a container (${game[container]})"
fi
if [ "$kind" = other ] && [ -n "$appid" ]; then
    kind=steam
fi
# A wrapper in the game's own mount namespace runs inside the game's sandbox
# (a runner's Flatpak running its command prefix there too), where the HUD
# starts as on the host.
if [ -n "$for_game" ] && [ "$game_namespace" = "$(readlink /proc/self/ns/mnt)" ]; then
    kind="" container=""
fi
case $kind in
    flatpak) flatpak_help ;;
    steam)
        if [ "$pid" != "$window_pid" ]; then
            # Steam's runtime inside a sandbox of its own PID numbers:
            # Flatpak Steam.
            gamescope_unserved "in Flatpak Steam"
            advise "the game runs in Steam's runtime container inside Flatpak Steam, whose launcher service cannot be reached from here. Add this to the game's launch options, then start the game again; Proton starts the HUD with the game:" \
                "PROTON_REMOTE_DEBUG_CMD=$(option_value "$exe") %command%"
            exit 1
        fi
        start_in_container
        ;;
    other)
        printf 'tavrel-hud-linux: %s\n' "the game runs inside $container, out of reach of a HUD started here; start the HUD inside it, in the game's prefix and with its Wine." >&2
        exit 1
        ;;
esac

# The game's Wine: the loader it starts its children with, else the Wine
# beside the preloader the process runs.
wine=${game[WINELOADER]:-}
if [ -z "$wine" ]; then
    loader=$(readlink "/proc/$pid/exe") || fail "cannot see which program process $pid runs"
    case ${loader##*/} in
        wine-preloader | wine64-preloader) wine=${loader%-preloader} ;;
        wine | wine64) wine=$loader ;;
        *) fail "the game's process $pid runs $loader, which is not Wine" ;;
    esac
fi
if [ ! -x "$wine" ]; then
    container="a container"
    no_service_help "$(printf "the game's Wine, %q, is not on this system (is the game in a container?)" "$wine")"
fi

# Exactly the game's values: a variable the game does not have is unset
# here too, whatever the caller's shell holds.
for variable in "${MATCHED_VARIABLES[@]}"; do
    if [[ -v game[$variable] ]]; then
        export "$variable=${game[$variable]}"
    else
        unset "$variable"
    fi
done
# Wine's own default prefix, under the game's home.
if [ -z "${WINEPREFIX:-}" ]; then
    export WINEPREFIX=${game[HOME]:-$HOME}/.wine
fi
case $WINEPREFIX in
    /*) ;;
    *) WINEPREFIX=$(readlink "/proc/$pid/cwd")/$WINEPREFIX ;;
esac

if [ "${WINEFSYNC:-0}" = 1 ]; then
    sync=fsync
elif [ "${WINEESYNC:-0}" = 1 ]; then
    sync=esync
else
    sync="wineserver sync (no esync, no fsync)"
fi

# dxvk_d3d9: whether the HUD will load DXVK's d3d9.dll: Wine told to load
# d3d9 native first, and DXVK's build of it beside the HUD or in the
# prefix's 32-bit system folder.
dxvk_d3d9() {
    local entry names order="" dll
    local - IFS=';'
    set -f
    for entry in ${WINEDLLOVERRIDES:-}; do
        names=,${entry%%=*},
        if [[ ${names,,} == *,d3d9,* || ${names,,} == *,d3d9.dll,* ]]; then
            order=${entry#*=}
            [[ $entry == *=* ]] || order=""
        fi
    done
    # Without one in the environment, the prefix's registry decides; DXVK's
    # own set-up writes its overrides there.
    if [ -z "$order" ] && grep -qis '^"d3d9"="native' "$WINEPREFIX/user.reg"; then
        order=native
    fi
    [[ $order == n* ]] || return 1
    for dll in "$(dirname "$exe")/d3d9.dll" "$WINEPREFIX/drive_c/windows/syswow64/d3d9.dll" \
        "$WINEPREFIX/drive_c/windows/system32/d3d9.dll"; do
        if [ -f "$dll" ]; then
            grep -qa DXVK "$dll"
            return
        fi
    done
    return 1
}

# The HUD renders as the game does: the game's WINE_D3D_CONFIG and
# DXVK_CONFIG when it has them, else the caller's own.
d3d_config=${game[WINE_D3D_CONFIG]-${WINE_D3D_CONFIG:-}}
dxvk_config=${game[DXVK_CONFIG]-${DXVK_CONFIG:-}}
unset WINE_D3D_CONFIG DXVK_CONFIG
[ -z "$d3d_config" ] || export WINE_D3D_CONFIG=$d3d_config
[ -z "$dxvk_config" ] || export DXVK_CONFIG=$dxvk_config

if [ "${TAVREL_KEEP_WINE_DEFAULTS:-}" != 1 ]; then
    add_wined3d_settings "$d3d_config"
    if dxvk_d3d9; then
        add_dxvk_settings "$dxvk_config"
    fi
    export "${added[@]}"
fi

# The wine command keeps Wine's notes on unimplemented calls quiet unless
# asked; its loader, run directly, would print some on every frame.
if [ -z "${WINEDEBUG+set}" ]; then
    export WINEDEBUG=fixme-all
fi

check_memory_read
if gamescope_prepare; then
    export DISPLAY=$hud_display
fi
say "$(printf 'starting %q in prefix %q with Wine %q, %s, %s' "$exe" "$WINEPREFIX" "$wine" "$sync" "$(added_said)")"
exec "$wine" "$exe"
