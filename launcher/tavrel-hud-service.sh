#!/bin/sh
# tavrel-hud-service.sh: Steam's launcher service around the game, keeping
# the game's exit status.
#
# Proton runs the game through steam-runtime-launcher-interface-0, which
# runs steam-runtime-launcher-service around it when asked to, or the
# program SRT_LAUNCHER_SERVICE names in its place: this one, which
# tavrel-hud-linux.sh names. Steam's service ends with status 0 whatever its
# command returned, so the runner would never see the game's status. This
# runs the real service with the same options, the game's command behind a
# recorder (this script again) that writes the game's status down, and ends
# with that status. The HUD starts through the service as before.
#
#   tavrel-hud-service.sh SERVICE-OPTIONS... -- COMMAND...
#
# The recorder, run by the service: tavrel-hud-service.sh --record-status
# FILE -- COMMAND...
set -u

readonly NAME=tavrel-hud-service
readonly SERVICE=steam-runtime-launcher-service
readonly RECORD_OPTION=--record-status
# Where pressure-vessel puts the host's service inside the container; the
# interface looks there before PATH, and in the compat tools last.
readonly SERVICE_FOLDERS="/run/pressure-vessel/pv-from-host/bin /usr/lib/pressure-vessel/from-host/bin"
readonly TOOL_SERVICE=pressure-vessel/bin/$SERVICE
# What a shell reports for a command it could not find.
readonly NOT_FOUND=127

say() {
    printf '%s: %s\n' "$NAME" "$*" >&2
}

# An asynchronous command's standard input is /dev/null; the real one goes
# past that on fd 3, which must then be open.
{ : <&0; } 2>/dev/null || exec </dev/null

# A command started in the background is the only kind a shell can pass
# signals to while it waits, but dash starts it with SIGINT and SIGQUIT
# ignored, which an exec keeps; env gives them back where it can.
reset_signals=""
if env --default-signal=INT,QUIT true 2>/dev/null; then
    reset_signals=1
fi

start_child() {
    if [ -n "$reset_signals" ]; then
        env --default-signal=INT,QUIT "$@" 0<&3 3<&- &
    else
        "$@" 0<&3 3<&- &
    fi
}

# run_child COMMAND...: runs COMMAND as a child with this script's standard
# input and waits for it, passing SIGHUP, SIGINT and SIGTERM on to it; sets
# child_status as a shell would (128+n when signal n ended it).
run_child() {
    { start_child "$@"; } 3<&0
    child=$!
    trap 'kill -HUP "$child" 2>/dev/null' HUP
    trap 'kill -INT "$child" 2>/dev/null' INT
    trap 'kill -TERM "$child" 2>/dev/null' TERM
    while :; do
        wait "$child" 2>/dev/null
        child_status=$?
        # A trapped signal cuts the wait short while the child still runs
        # (or waits to be reaped); its own end does not.
        if [ "$child_status" -le 128 ] || ! kill -0 "$child" 2>/dev/null; then
            break
        fi
    done
    trap - HUP INT TERM
}

# The recorder: the service's own command, the game's in turn.
if [ "${1-}" = "$RECORD_OPTION" ]; then
    if [ $# -lt 4 ] || [ "$3" != -- ]; then
        say "usage: $0 $RECORD_OPTION FILE -- COMMAND..."
        exit 2
    fi
    status_file=$2
    shift 3
    run_child "$@"
    printf '%s\n' "$child_status" >"$status_file" || say "cannot write the game's status to $status_file"
    exit "$child_status"
fi

# runnable FILE: prints FILE when it is a file this user may run.
runnable() {
    [ -f "$1" ] && [ -x "$1" ] && printf '%s\n' "$1"
}

# find_service: the real service, where steam-runtime-launcher-interface-0
# looks for it.
find_service() {
    for folder in $SERVICE_FOLDERS; do
        runnable "$folder/$SERVICE" && return 0
    done
    old_ifs=$IFS
    IFS=:
    for folder in ${PATH-}; do
        [ -n "$folder" ] && runnable "$folder/$SERVICE" && { IFS=$old_ifs; return 0; }
    done
    for folder in ${STEAM_COMPAT_TOOL_PATHS-}; do
        [ -n "$folder" ] && runnable "$folder/$TOOL_SERVICE" && { IFS=$old_ifs; return 0; }
    done
    IFS=$old_ifs
    return 1
}

# The game's command: what follows the first "--".
has_command=""
for word; do
    if [ -n "$has_command" ]; then
        has_command=2
        break
    fi
    [ "$word" != -- ] || has_command=1
done
[ "$has_command" = 2 ] || has_command=""

if ! service=$(find_service); then
    # What the interface itself does then: the game runs without a service.
    say "$SERVICE not found; the game runs without it"
    if [ -z "$has_command" ]; then
        exit "$NOT_FOUND"
    fi
    while [ "$1" != -- ]; do
        shift
    done
    shift
    exec "$@"
fi

if [ -z "$has_command" ]; then
    exec "$service" "$@"
fi
if ! status_file=$(mktemp "${TMPDIR:-/tmp}/$NAME.XXXXXX" 2>/dev/null); then
    say "no file for the game's status in ${TMPDIR:-/tmp}; the service's own status stands for it"
    exec "$service" "$@"
fi

# The service's options as given, then the recorder in front of the game's
# command.
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
seen=""
for word; do
    shift
    if [ -z "$seen" ] && [ "$word" = -- ]; then
        seen=1
        set -- "$@" -- "$self" "$RECORD_OPTION" "$status_file" --
    else
        set -- "$@" "$word"
    fi
done

run_child "$service" "$@"
# No status written: the service failed before it ran the game, or the
# recorder was killed; the service's own status is all there is.
status=$child_status
if read -r recorded <"$status_file" 2>/dev/null; then
    case $recorded in
        '' | *[!0-9]*) ;;
        *) status=$recorded ;;
    esac
fi
rm -f "$status_file"
exit "$status"
