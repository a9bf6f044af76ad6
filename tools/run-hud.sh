#!/bin/bash
# Builds TavrelHud.exe and runs it under Wine beside the stand-in game, which
# plays a short scripted stage; writes what the HUD showed, a PNG and an
# animated GIF, to a folder (out/ unless named):
#   tools/run-hud.sh [OUTPUT_DIR]
# With $DISPLAY set the HUD shows there, live, until its window is closed;
# without it, on a virtual X display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/out}")
cd "$root"

bash tools/setup.sh
cmake --preset windows-x86
cmake --build --preset windows-x86

python3 tools/demo/rundemo.py build/windows-x86 "$out"
