#!/bin/bash
# Installs, idempotently, everything that building, running and testing the
# HUD needs on Debian 12: the mingw-w64 cross compiler, 32-bit Wine with
# Mesa's software OpenGL and Vulkan, a virtual X display, the picture tools,
# bubblewrap, D-Bus and Python's D-Bus bindings (the launcher's container
# tests), mmdebstrap (the gamescope tests' chroot), the X window managers
# of the desktop tests (openbox, KWin with Plasma's Breeze frame, mutter,
# xfwm4, i3, fluxbox) and their Wayland compositors with Xwayland (KWin's
# and mutter's; gdbus asks KWin for its screenshots), the shell and Python checkers and Python's
# test runner, pytest; and fetches DXVK's 32-bit d3d9.dll from the Debian
# archive into the project's cache folder (.cache/dxvk), without installing
# anything from it.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang-format
    googletest libgtest-dev libbenchmark-dev
    g++-mingw-w64-i686 mingw-w64-i686-dev
    wine wine32:i386
    xvfb xauth x11-utils xdotool
    openbox kwin-x11 kwin-style-breeze mutter xfwm4 i3-wm fluxbox
    kwin-wayland xwayland libglib2.0-bin
    libgl1:i386 libgl1-mesa-dri:i386
    mesa-vulkan-drivers:i386 libvulkan1:i386
    fonts-liberation imagemagick
    python3 strace
    bubblewrap dbus python3-dbus python3-gi
    mmdebstrap
    shellcheck flake8 python3-pytest
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Another install on the machine (a second checkout's setup, say) holds
# dpkg's lock for a while; wait for it rather than fail.
apt_wait=(-o DPkg::Lock::Timeout=900)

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
    as_root apt-get "${apt_wait[@]}" update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get "${apt_wait[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi

# DXVK, the Direct3D 9 over Vulkan that Proton gives a game, comes from the
# package of a newer suite than this machine's. It is downloaded with a
# private apt configuration under the project's cache folder, checked against
# that suite's signed index like any package, and only unpacked: the system's
# apt sources, lists and preferences are not touched and nothing is installed.
# The suite, package and version are named here and nowhere else; the tests
# find the DLL at .cache/dxvk/d3d9.dll.
DXVK_SUITE=trixie
DXVK_PACKAGE=dxvk-wine32
DXVK_VERSION=2.6+ds-1
DXVK_ARCHIVE=http://deb.debian.org/debian
DXVK_DLL=usr/lib/dxvk/wine32/d3d9.dll.so

root=$(cd "$(dirname "$0")/.." && pwd)
cache=$root/.cache/dxvk
stamp="$DXVK_SUITE $DXVK_PACKAGE $DXVK_VERSION"
if [ ! -f "$cache/d3d9.dll" ] || [ "$(cat "$cache/stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$cache"
    mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial" \
        "$cache/apt/parts" "$cache/download"
    cat >"$cache/apt/sources.list" <<SOURCES
deb [arch=i386 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $DXVK_ARCHIVE $DXVK_SUITE main
SOURCES
    : >"$cache/apt/status"
    apt_private=(
        -o Dir::Etc::SourceList="$cache/apt/sources.list"
        -o Dir::Etc::SourceParts="$cache/apt/parts"
        -o Dir::Etc::Preferences="$cache/apt/parts/none"
        -o Dir::Etc::PreferencesParts="$cache/apt/parts"
        -o Dir::State::Lists="$cache/apt/lists"
        -o Dir::State::status="$cache/apt/status"
        -o Dir::Cache="$cache/apt/cache"
        -o APT::Architecture=i386 -o APT::Architectures::=i386
        -o Acquire::Languages=none
        # The download lands in the project's folder, which apt's own
        # unprivileged user may not reach; it runs as the caller instead.
        -o APT::Sandbox::User="$(id -un)"
    )
    if ! { apt-get -q "${apt_private[@]}" update &&
           (cd "$cache/download" && apt-get -q "${apt_private[@]}" download \
                "$DXVK_PACKAGE=$DXVK_VERSION") &&
           dpkg-deb -x "$cache/download/${DXVK_PACKAGE}_${DXVK_VERSION}_i386.deb" \
                "$cache/package" &&
           [ "$(head -c 2 "$cache/package/$DXVK_DLL")" = MZ ]; } >"$cache/fetch.log" 2>&1; then
        reason=$(grep -m 1 '^E:' "$cache/fetch.log" || tail -n 1 "$cache/fetch.log")
        echo "setup: cannot obtain DXVK's d3d9.dll, $DXVK_PACKAGE $DXVK_VERSION (i386) of $DXVK_SUITE from $DXVK_ARCHIVE: $reason (see $cache/fetch.log)" >&2
        exit 1
    fi
    cp "$cache/package/$DXVK_DLL" "$cache/d3d9.dll"
    echo "$stamp" >"$cache/stamp"
fi
