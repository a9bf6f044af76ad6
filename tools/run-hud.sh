#!/bin/bash
# Builds TavrelHud.exe and runs it under Wine beside the stand-in game, which
# plays a short scripted stage; writes what the HUD showed, a PNG and an
# animated GIF, to a folder (out/ unless named):
#   tools/run-hud.sh [--backend wined3d|dxvk] [OUTPUT_DIR]
# --backend picks the Direct3D 9 the HUD draws with: Wine's own (wined3d, the
# default) or DXVK, the one a Proton prefix gives a game.
# With $DISPLAY set the HUD shows there, live, until its window is closed;
# without it, on a virtual X display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
backend=wined3d
if [ "${1:-}" = --backend ]; then
    backend=${2:?"usage: tools/run-hud.sh [--backend wined3d|dxvk] [OUTPUT_DIR]"}
    shift 2
fi
case $backend in
wined3d | dxvk) ;;
*)
    echo "tools/run-hud.sh: backend $backend: not wined3d or dxvk" >&2
    exit 2
    ;;
esac
out=$(realpath -m "${1:-$root/out}")
cd "$root"

bash tools/setup.sh
cmake --preset windows-x86
cmake --build --preset windows-x86

PYTHONPATH=testbed/python python3 tools/demo/rundemo.py --backend "$backend" build/windows-x86 "$out"
