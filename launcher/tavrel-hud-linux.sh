#!/bin/bash
# Starts TavrelHud.exe beside a rally game that runs under Wine: in the
# game's prefix, under the game's Wine and wineserver, with the game's sync
# mode, all read from the running game itself.
#   tavrel-hud-linux.sh [--wait] [PATH/TO/TavrelHud.exe]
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
fail() {
    printf 'tavrel-hud-linux: %s\n' "$@" >&2
    exit 1
}

wait_for_game=0
exe=""
for argument in "$@"; do
    case $argument in
        --wait) wait_for_game=1 ;;
        -h | --help)
            printf 'usage: %s [--wait] [PATH/TO/TavrelHud.exe]\n' "$0"
            exit 0
            ;;
        -*) fail "unknown option $argument" "usage: $0 [--wait] [PATH/TO/TavrelHud.exe]" ;;
        *) exe=$argument ;;
    esac
done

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

if ! command -v xprop >/dev/null || ! { command -v xdotool || command -v xwininfo; } >/dev/null; then
    fail "needs xprop and xdotool or xwininfo (Debian: apt install x11-utils xdotool)"
fi
[ -n "${DISPLAY:-}" ] || fail "DISPLAY is not set: run this on the display the game is on"

windows=$(find_game_windows)
if [ -z "$windows" ] && [ "$wait_for_game" = 1 ]; then
    say "waiting for a window titled \"$GAME_TITLE\""
    while [ -z "$windows" ]; do
        sleep "$WAIT_INTERVAL"
        windows=$(find_game_windows)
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

# The game's process must be ours: another user's wineserver is out of reach.
[ -d "/proc/$pid" ] || fail "the game's process $pid has ended (the window is stale)"
owner=$(stat -c %u "/proc/$pid")
if [ "$owner" != "$(id -u)" ]; then
    name=$(id -nu "$owner" 2>/dev/null || echo "uid $owner")
    fail "the game's process $pid belongs to user $name, not to $(id -nu): run this as $name"
fi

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

# inside_command: the command that starts the HUD inside Steam's container.
inside_command() {
    local appid=${game[STEAM_COMPAT_APP_ID]:-${game[SteamAppId]:-}}
    [[ $appid =~ ^[0-9]+$ ]] || appid=APPID
    printf 'protontricks-launch --appid %s %q\n' "$appid" "$exe" >&2
    exit 1
}

# Steam's runtime container: the game's paths are the container's, and a
# Wine started out here reaches neither its prefix nor its wineserver.
game_namespace=$(readlink "/proc/$pid/ns/mnt" 2>/dev/null)
container=""
if [ "${game[container]:-}" = pressure-vessel ] || [ -n "$pressure_vessel" ]; then
    container="the Steam Linux Runtime container"
elif [ -n "$game_namespace" ] && [ "$game_namespace" != "$(readlink /proc/self/ns/mnt)" ]; then
    container="a container (a mount namespace of its own)"
elif [ -n "${game[container]:-}" ]; then
    container="a container (${game[container]})"
fi
if [ -n "$container" ]; then
    printf 'tavrel-hud-linux: %s\n' "the game runs inside $container, out of reach of a HUD started here; start it inside with:" >&2
    inside_command
fi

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
    printf "tavrel-hud-linux: the game's Wine, %q, is not on this system (is the game in a container?); start the HUD inside with:\n" \
        "$wine" >&2
    inside_command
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

added=()
if [ "${TAVREL_KEEP_WINE_DEFAULTS:-}" != 1 ]; then
    # Wine's own Direct3D hands its work to a command-stream thread that
    # spins while it waits; for five bars a frame the thread costs far more
    # than the drawing it takes off the HUD's thread (measured here attached
    # to a game, medians of 5: 1.20 CPU-s/s with it, 0.27 without).
    export WINE_D3D_CONFIG
    WINE_D3D_CONFIG=$(with_key "$d3d_config" ',;' csmt =0)
    added+=("WINE_D3D_CONFIG=$WINE_D3D_CONFIG")
    if dxvk_d3d9; then
        # DXVK starts a shader-compiler thread per core; the HUD compiles a
        # handful of pipelines once.
        export DXVK_CONFIG
        DXVK_CONFIG=$(with_key "$dxvk_config" ';' dxvk.numCompilerThreads " = 1")
        # Otherwise DXVK writes TavrelHud.dxvk-cache and TavrelHud_d3d9.log
        # into the current folder; the HUD writes no files.
        export DXVK_STATE_CACHE=disable DXVK_LOG_LEVEL=none
        added+=("DXVK_CONFIG=$DXVK_CONFIG" DXVK_STATE_CACHE=disable DXVK_LOG_LEVEL=none)
    fi
fi

# The wine command keeps Wine's notes on unimplemented calls quiet unless
# asked; its loader, run directly, would print some on every frame.
if [ -z "${WINEDEBUG+set}" ]; then
    export WINEDEBUG=fixme-all
fi

if [ ${#added[@]} -gt 0 ]; then
    settings="adding $(printf '%q ' "${added[@]}")"
    settings=${settings% }
else
    settings="adding nothing (TAVREL_KEEP_WINE_DEFAULTS=1)"
fi
say "$(printf 'starting %q in prefix %q with Wine %q, %s, %s' "$exe" "$WINEPREFIX" "$wine" "$sync" "$settings")"
exec "$wine" "$exe"
