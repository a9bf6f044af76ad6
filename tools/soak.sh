#!/bin/bash
# Builds the Windows program and runs the soak: TavrelHud.exe under Wine for
# ten minutes (TAVREL_SOAK_SECONDS) beside a stand-in game that comes and goes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset windows-x86
cmake --build --preset windows-x86 -j "$(nproc)"
ctest --preset windows-x86 -L soak --verbose
