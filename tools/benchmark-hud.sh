#!/bin/bash
# Builds both builds and prints the HUD's figures: TavrelHud.exe's CPU time
# and resident memory under Wine, attached and detached, beside the floor
# program's; its start-up times; and on the host the cost of one overlay
# pass and the rate of the exhaustive conversion sweep.
#   benchmark-hud.sh [--runs N] [--window SECONDS] [--no-sweep]
# TAVREL_WINDOWS_BUILD and TAVREL_HOST_BUILD name other build folders.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
jobs=$(nproc)

# configure PRESET FOLDER [CMAKE ARGS...]: the preset's folder, or another.
configure() {
    local preset=$1 folder=$2
    shift 2
    if [ "$folder" = "build/$preset" ]; then
        cmake --preset "$preset"
    else
        cmake -S . -B "$folder" -G Ninja "$@"
    fi
}

windows_build=${TAVREL_WINDOWS_BUILD:-build/windows-x86}
host_build=${TAVREL_HOST_BUILD:-build/host}
configure windows-x86 "$windows_build" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-i686.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel
cmake --build "$windows_build" -j "$jobs" --target TavrelHud FloorHud standin-game
configure host "$host_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$host_build" -j "$jobs" --target overlay_pass_benchmark conversion_sweep_benchmark

python3 tools/bench/figures.py --windows-build "$windows_build" --host-build "$host_build" "$@"
