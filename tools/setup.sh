#!/bin/bash
# Installs, idempotently, everything that building, running and testing the
# HUD needs on Debian 12: the mingw-w64 cross compiler, 32-bit Wine with
# Mesa's software OpenGL, a virtual X display and the picture tools.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang-format
    googletest libgtest-dev libbenchmark-dev
    g++-mingw-w64-i686 mingw-w64-i686-dev
    wine wine32:i386
    xvfb xauth x11-utils xdotool
    libgl1:i386 libgl1-mesa-dri:i386
    fonts-liberation imagemagick
    python3
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
    need_update=1
fi
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ] || [ -n "${need_update:-}" ]; then
    as_root apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
