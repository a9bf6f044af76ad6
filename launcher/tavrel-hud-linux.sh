#!/bin/sh
# Starts TavrelHud.exe beside a rally game that runs under Wine, in the
# game's prefix, under the game's Wine and wineserver, read from the
# running game itself; or, given the game's command (a runner's %command%),
# runs the game and starts the HUD beside its window.
#   tavrel-hud-linux.sh [--wait] [--run] [--hud PATH] [PATH/TO/TavrelHud.exe]
#   tavrel-hud-linux.sh [--run] [--hud PATH] [--] COMMAND...
# This entry runs the launcher, the Python program in tavrelhud/ beside it,
# with python3 (3.9 or newer). Without one, a game's command runs as given.
case $0 in
    */*) here=${0%/*} ;;
    *) here=. ;;
esac
if [ "${1-}" != --without-python ] && python=$(command -v python3); then
    # -E: the game's PYTHON* variables are not the launcher's; -S: the
    # standard library alone, without what site-packages would load first.
    exec "$python" -E -S "$here/tavrelhud" "$0" "$@"
fi
[ "${1-}" != --without-python ] || shift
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
    printf '%s\n' "tavrel-hud-linux: no python3 3.9 or newer here, which the HUD's launcher needs; the game runs without the HUD" >&2
    exec "$@"
fi
printf '%s\n' "tavrel-hud-linux: needs python3 3.9 or newer (Debian, Ubuntu: apt install python3; Fedora: dnf install python3; Arch: pacman -S python)" >&2
exit 1
