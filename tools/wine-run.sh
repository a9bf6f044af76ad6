#!/bin/bash
# Runs a Windows program under Wine in a prefix kept in the build folder:
#   wine-run.sh PROGRAM.exe [ARGS...]
# The prefix is made once, under a lock, so tests can start in parallel.
set -euo pipefail
program=$1
shift
build_dir=${TAVREL_BUILD_DIR:-$(cd "$(dirname "$program")" && while [ ! -f CMakeCache.txt ] && [ "$PWD" != / ]; do cd ..; done; pwd)}
export WINEPREFIX=${WINEPREFIX:-$build_dir/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win32
# No Mono or Gecko installers: nothing here needs them, and they would prompt.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            wineboot --init >/dev/null 2>&1 || true
            wineserver --wait || true
        fi
    ) 9>"$build_dir/.wineprefix.lock"
fi
exec wine "$program" "$@"
