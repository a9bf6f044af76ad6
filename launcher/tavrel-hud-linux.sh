#!/bin/sh
# Starts TavrelHud.exe beside a rally game that runs under Wine, in the
# game's prefix, under the game's Wine and wineserver, read from the
# running game itself; or, given the game's command (a runner's %command%),
# runs the game and starts the HUD beside its window.
#   tavrel-hud-linux.sh [--wait] [--run] [--hud PATH] [PATH/TO/TavrelHud.exe]
#   tavrel-hud-linux.sh [--run] [--hud PATH] [--] COMMAND...
# This entry runs the launcher, the Python program in tavrelhud/ beside it,
# with python3 (3.9 or newer). Without one that runs, or without the
# launcher's own files, a game's command runs as given.

# The entry's own folder, through a link to it or a chain of links (a
# command put on PATH as ~/.local/bin/tavrel-hud-linux.sh, say).
entry=$0
hops=0
while [ -h "$entry" ] && [ "$hops" -lt 40 ] && target=$(readlink "$entry"); do
    case $target in
        /*) entry=$target ;;
        *) case $entry in */*) entry=${entry%/*}/$target ;; *) entry=$target ;; esac ;;
    esac
    hops=$((hops + 1))
done
case $entry in
    */*) here=${entry%/*} ;;
    *) here=. ;;
esac
program=$here/tavrelhud

why=""
case ${1-} in
    --without-python) shift ;;
    --python-failed=*)
        why=${1#--python-failed=}
        shift
        ;;
    *)
        if ! python=$(command -v python3); then
            python=""
        elif ! [ -r "$program/__main__.py" ]; then
            why="the launcher's program $program/__main__.py is missing or unreadable"
        else
            first=""
            IFS= read -r first <"$python" 2>/dev/null
            case $first in
                '#!'*)
                    # A script, such as a version manager's shim, may fail
                    # before Python starts: tried first, it names the Python
                    # it runs, which is then run directly.
                    if found=$("$python" -E -S -c 'import sys; print(sys.executable)' \
                        </dev/null 2>/dev/null) && [ -n "$found" ]; then
                        python=$found
                    else
                        why="$python does not run"
                    fi
                    ;;
            esac
        fi
        if [ -n "$python" ] && [ -z "$why" ]; then
            # -E: the game's PYTHON* variables are not the launcher's; -S:
            # the standard library alone, without what site-packages would
            # load first. LC_CTYPE as it is here ("=VALUE", or "" unset):
            # Python sets it to C.UTF-8 under the C locale, which the game
            # is not to get.
            exec "$python" -E -S "$program" "$entry" "${LC_CTYPE+=$LC_CTYPE}" "$@"
        fi
        ;;
esac
# The game's command, by the launcher's own rules: its first word that is
# none of the launcher's options nor a .exe (the HUD).
command=""
while [ $# -gt 0 ]; do
    case $1 in
        --wait | --run | --hud=* | --for-game=*) ;;
        --hud) [ $# -lt 2 ] || shift ;;
        --)
            shift
            [ $# -eq 0 ] || command=1
            break
            ;;
        -*) break ;;
        *.exe | *.EXE) ;;
        *)
            command=1
            break
            ;;
    esac
    shift
done
if [ -n "$command" ]; then
    [ -n "$why" ] || why="no python3 3.9 or newer here, which the HUD's launcher needs"
    printf '%s\n' "tavrel-hud-linux: $why; the game runs without the HUD" >&2
    exec "$@"
fi
if [ -n "$why" ]; then
    printf '%s\n' "tavrel-hud-linux: $why" >&2
else
    printf '%s\n' "tavrel-hud-linux: needs python3 3.9 or newer (Debian, Ubuntu: apt install python3; Fedora: dnf install python3; Arch: pacman -S python)" >&2
fi
exit 1
