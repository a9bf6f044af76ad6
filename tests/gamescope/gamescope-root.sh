#!/bin/bash
# A Debian sid chroot holding Debian's gamescope, made once with mmdebstrap
# and kept outside the clone (testbed/chroot/debian-root.sh), and gamescope
# run headless from it with the host's own programs (Wine, the HUD, the
# launcher) as its clients.
#   gamescope-root.sh path
#       makes the chroot unless the cache holds this very one; prints its folder
#   gamescope-root.sh run [GAMESCOPE OPTIONS] -- COMMAND...
#       gamescope --backend headless OPTIONS -- COMMAND, COMMAND run on the
#       host's root (the chroot sees it at /host), in a mount namespace of
#       its own that goes with it
# Needs root. gamescope needs a newer C library than Debian 12's, hence sid.
set -euo pipefail

readonly SUITE=sid
readonly PACKAGES=gamescope,mesa-vulkan-drivers,xwayland
here=$(cd "$(dirname "$0")" && pwd)
readonly PRELOAD_SOURCE=$here/gpuless-preload.c
readonly DEBIAN_ROOT=$here/../../testbed/chroot/debian-root.sh

if [ "$(id -u)" -ne 0 ]; then
    echo "gamescope-root: needs root (a chroot and its mounts)" >&2
    exit 1
fi
cache=${TAVREL_GAMESCOPE_CACHE:-/var/cache/tavrel-hud/gamescope-$SUITE}

# The mending library, built with the host's compiler (the chroot's newer C
# library runs it) whenever its source is newer.
readonly PRELOAD=/usr/local/lib/gpuless-preload.so
make_preload() {
    if [ ! "$root$PRELOAD" -nt "$PRELOAD_SOURCE" ]; then
        cc -O2 -Wall -Wextra -Werror -shared -fPIC -o "$root$PRELOAD.new" "$PRELOAD_SOURCE" -ldl
        mv "$root$PRELOAD.new" "$root$PRELOAD"
    fi
}

# The maker locks the chroot while it makes it; the library has a lock of
# its own, taken once the chroot is there.
root=$(bash "$DEBIAN_ROOT" path "$cache" "$SUITE" "" "$PACKAGES")
exec 9>"$cache.preload.lock"
flock 9
make_preload
exec 9>&-
case ${1:-} in
    path)
        printf '%s\n' "$root"
        exit 0
        ;;
    run) shift ;;
    *)
        echo "usage: $0 path | run [GAMESCOPE OPTIONS] -- COMMAND..." >&2
        exit 2
        ;;
esac

options=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    options+=("$1")
    shift
done
[ "${1:-}" = -- ] && shift
[ $# -gt 0 ] || {
    echo "gamescope-root: no command to run under gamescope" >&2
    exit 2
}

# In a mount namespace of our own whose mounts propagate nowhere: they go
# when its last process does, and are undone here as well.
if [ -z "${TAVREL_GAMESCOPE_INSIDE:-}" ]; then
    exec env TAVREL_GAMESCOPE_INSIDE=1 unshare -m --propagation private "$0" run "${options[@]}" -- "$@"
fi
mounts=()
bind() {
    mount --rbind "$1" "$2"
    mount --make-rprivate "$2"
    mounts+=("$2")
}
undo() {
    local index
    for ((index = ${#mounts[@]} - 1; index >= 0; index--)); do
        umount -R "${mounts[index]}" 2>/dev/null || umount -lR "${mounts[index]}" 2>/dev/null || true
    done
    # gamescope's sockets went with it; the folder made for them goes too.
    [ -z "${own_runtime:-}" ] || rm -rf --one-file-system "$own_runtime"
}
trap undo EXIT
mkdir -p "$root/host"
bind / "$root/host"
bind /proc "$root/proc"
bind /sys "$root/sys"
bind /dev "$root/dev"
# The X and Wayland sockets are shared through /tmp.
bind /tmp "$root/tmp"

runtime=${XDG_RUNTIME_DIR:-} own_runtime=""
if [ -z "$runtime" ]; then
    runtime=$(mktemp -d /tmp/tavrel-gamescope-runtime.XXXXXX)
    own_runtime=$runtime
fi
preload=""
# A machine without a GPU or /dev/udmabuf: see gpuless-preload.c.
[ -e /dev/udmabuf ] || [ -n "${TAVREL_GAMESCOPE_NO_PRELOAD:-}" ] || preload=$PRELOAD

# The command runs on the host's root with the caller's environment and
# gamescope's additions, without the mending library.
status=0
chroot "$root" /usr/bin/env PATH=/usr/games:/usr/bin:/bin \
    XDG_RUNTIME_DIR="$runtime" LD_PRELOAD="$preload" \
    /usr/games/gamescope --backend headless "${options[@]}" -- \
    /usr/bin/env -u LD_PRELOAD /usr/sbin/chroot /host /usr/bin/env PATH="$PATH" "$@" || status=$?
trap - EXIT
undo
exit "$status"
