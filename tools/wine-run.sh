#!/bin/bash
# Runs a Windows program under Wine in a prefix kept in the build folder
# (WINEPREFIX names another), made by the one prefix maker the tests share,
# as a copy of the build folder's template:
#   wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$1
shift
build_dir=${TAVREL_BUILD_DIR:-$(cd "$(dirname "$program")" && while [ ! -f CMakeCache.txt ] && [ "$PWD" != / ]; do cd ..; done; pwd)}
templates=()
if [ -z "${WINEPREFIX:-}" ]; then
    templates=(--templates "$build_dir/wineprefixes/templates")
fi
PYTHONPATH=$root/testbed/python exec python3 -m hudsupport.wineprefix "${templates[@]}" \
    "${WINEPREFIX:-$build_dir/wineprefix}" "$program" "$@"
