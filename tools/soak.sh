#!/bin/bash
# Builds the Windows program and runs the soak: TavrelHud.exe under Wine for
# ten minutes (TAVREL_SOAK_SECONDS) beside a stand-in game that comes and goes,
# on Wine's own Direct3D 9 or on DXVK:
#   tools/soak.sh [--backend wined3d|dxvk]
set -euo pipefail
cd "$(dirname "$0")/.."
export TAVREL_BACKEND=wined3d
if [ "${1:-}" = --backend ] && [ -n "${2:-}" ]; then
    TAVREL_BACKEND=$2
elif [ $# -gt 0 ]; then
    echo "usage: tools/soak.sh [--backend wined3d|dxvk]" >&2
    exit 2
fi
bash tools/setup.sh
cmake --preset windows-x86
cmake --build --preset windows-x86 -j "$(nproc)"
ctest --preset windows-x86 -L soak --verbose
