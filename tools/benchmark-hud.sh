#!/bin/bash
# Builds both builds and prints the HUD's figures: TavrelHud.exe's CPU time,
# memory and start-up times under Wine beside the floor
# program's, on Wine's own Direct3D 9 (with and without its command-stream
# thread) and on DXVK; the Linux launcher's start-up beside the bash one's; and on the host the cost of one overlay pass and the
# rate of the exhaustive conversion sweep; and how long the HUD's reads stop
# the stand-in game's main thread; and the frame period and CPU beside the
# floor's under Wine 8 and Wine 10, timed from the kernel's tracepoints
# (as root). Writes them all as docs/figures.md.
#   benchmark-hud.sh [--runs N] [--window SECONDS] [--no-sweep] [--no-host]
#                    [--no-game-cost] [--no-periods] [--no-page]
#   benchmark-hud.sh --only-periods [--runs N]
#       the frame periods' section alone, written over its part of the page
# TAVREL_WINDOWS_BUILD and TAVREL_HOST_BUILD name other build folders; the
# toolchain and build types are the presets' own either way.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
jobs=$(nproc)

windows_build=${TAVREL_WINDOWS_BUILD:-build/windows-x86}
host_build=${TAVREL_HOST_BUILD:-build/host}
cmake --preset windows-x86 -B "$windows_build"
# What the Wine figures run: the HUD, the floor, the stand-in game and the probe.
cmake --build "$windows_build" -j "$jobs" --target TavrelHud FloorHud standin-game hud-probe
cmake --preset host -B "$host_build"
cmake --build "$host_build" -j "$jobs" --target overlay_pass_benchmark conversion_sweep_benchmark

PYTHONPATH=testbed/python python3 benchmarks/figures.py --windows-build "$windows_build" \
    --host-build "$host_build" "$@"

