#!/bin/bash
# The one maker of the Debian chroots the tests run programs from (gamescope's,
# the other Wines'), made with mmdebstrap once and cached outside the clone,
# and a command run inside one.
#   debian-root.sh path CACHE SUITE ARCHITECTURES PACKAGES
#       makes CACHE/root unless CACHE holds this very one; prints its folder.
#       ARCHITECTURES and PACKAGES as mmdebstrap takes them: amd64,i386 and
#       wine,wine32:i386; ARCHITECTURES "" for the machine's own alone
#   debian-root.sh run CACHE [--bind FOLDER]... -- COMMAND...
#       COMMAND inside the chroot made in CACHE, in the caller's folder, with
#       the caller's environment, in a mount namespace of its own that goes
#       with it; /proc, /sys, /dev and each FOLDER bound at their own paths,
#       and a /tmp of its own
# Needs root.
set -euo pipefail

readonly ARCHIVE=http://deb.debian.org/debian

if [ "$(id -u)" -ne 0 ]; then
    echo "debian-root: needs root (a chroot and its mounts)" >&2
    exit 1
fi
usage() {
    echo "usage: $0 path CACHE SUITE ARCHITECTURES PACKAGES | run CACHE [--bind FOLDER]... -- COMMAND..." >&2
    exit 2
}
[ $# -ge 2 ] || usage
mode=$1 cache=$2
root=$cache/root
shift 2

make_root() {
    local suite=$1 architectures=$2 packages=$3 stamp options=()
    # What the cache holds, so that another suite or list makes a new one;
    # without architectures, as gamescope's chroots were stamped before.
    stamp="$suite $ARCHIVE${architectures:+ $architectures} $packages"
    [ -z "$architectures" ] || options+=(--architectures="$architectures")
    if [ -d "$root" ] && [ "$(cat "$cache/stamp" 2>/dev/null)" = "$stamp" ]; then
        return
    fi
    # Never into a mount point: a build that was killed may have left its
    # own mounts of /proc, /sys and /dev there.
    rm -rf --one-file-system "$cache"
    mkdir -p "$cache"
    # mmdebstrap mounts /proc, /sys and /dev in the chroot while it works:
    # in a mount namespace of its own they go with it, even if it is killed.
    # A Release file may be past its Valid-Until date on a mirror that lags
    # (sid's above all); that is accepted for these chroots only.
    if ! unshare -m --propagation private mmdebstrap --variant=apt --components=main,contrib \
        "${options[@]}" --include="$packages" \
        --aptopt='Acquire::Check-Valid-Until "false"' \
        "$suite" "$root.new" "$ARCHIVE" >"$cache/mmdebstrap.log" 2>&1; then
        echo "debian-root: mmdebstrap failed (see $cache/mmdebstrap.log):" >&2
        tail -n 5 "$cache/mmdebstrap.log" >&2
        exit 1
    fi
    mv "$root.new" "$root"
    printf '%s\n' "$stamp" >"$cache/stamp"
}

case $mode in
    path)
        [ $# -eq 3 ] || usage
        # One maker at a time; the others wait and find it made.
        mkdir -p "$(dirname "$cache")"
        exec 9>"$cache.lock"
        flock 9
        make_root "$@"
        exec 9>&-
        printf '%s\n' "$root"
        exit 0
        ;;
    run) ;;
    *) usage ;;
esac

binds=(/proc /sys /dev)
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    if [ "$1" != --bind ] || [ $# -lt 2 ]; then
        usage
    fi
    folder=$(realpath "$2")
    if [ "$folder" = / ]; then
        echo "debian-root: will not bind the whole root over the chroot's" >&2
        exit 2
    fi
    binds+=("$folder")
    shift 2
done
[ "${1:-}" = -- ] && shift
[ $# -gt 0 ] || usage
if [ ! -f "$cache/stamp" ]; then
    echo "debian-root: no chroot made in $cache (debian-root.sh path first)" >&2
    exit 1
fi

# In a mount namespace of our own whose mounts propagate nowhere: they go
# when its last process does.
if [ -z "${TAVREL_DEBIAN_ROOT_INSIDE:-}" ]; then
    arguments=()
    for folder in "${binds[@]:3}"; do
        arguments+=(--bind "$folder")
    done
    exec env TAVREL_DEBIAN_ROOT_INSIDE=1 unshare -m --propagation private \
        bash "$0" run "$cache" "${arguments[@]}" -- "$@"
fi
unset TAVREL_DEBIAN_ROOT_INSIDE
# The chroot's top a mount point of its own, so that a program inside may
# make a mount namespace of its own and change its propagation.
mount --bind "$root" "$root"
mount --make-private "$root"
# Nothing in /tmp is shared with programs outside: X's sockets, Wine's
# server sockets and what a program writes at a fixed path there (gamescope's
# screenshot) are the run's own, even beside another run.
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
for folder in "${binds[@]}"; do
    mkdir -p "$root$folder"
    mount --rbind "$folder" "$root$folder"
    mount --make-rprivate "$root$folder"
done

# The caller's folder where the chroot has it, else the chroot's top.
here=/
[ ! -d "$root$PWD" ] || here=$PWD
# shellcheck disable=SC2016 # the inner shell expands them
exec chroot "$root" /usr/bin/env PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
    /bin/sh -c 'cd "$0" && exec "$@"' "$here" "$@"
