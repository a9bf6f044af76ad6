#!/bin/bash
# Checks that every C++ file is formatted and every shell and Python file
# clean by its linter, then builds and runs every test:
# host (plain and under ASan/UBSan), the exhaustive conversion sweep, and the
# Windows build under Wine, end to end on both Direct3D 9 backends (Wine's own
# and DXVK), the Linux launcher, the keys on a desktop with a window manager
# and the HUD under the real gamescope included, with its release zip and the
# checks on it; and the end-to-end, launcher, desktop and gamescope cases
# again under the Wines players run, Wine 8 with wine64 and Wine 10 in 64-bit
# prefixes, from cached chroots. Installs what it needs first. Says at its
# end what it skipped and why, the disk it took at most and the time.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS started_at=$(date +%s)

# The disk the run takes beyond its chroots (cached in /var/cache/tavrel-hud):
# everything it writes goes into the clone's folder (the builds, and in the
# Windows build the Wine prefixes and their templates), which du sizes
# every few seconds, hard links once; the peak is said at the end. du rather
# than the file system's free space, which other users of the disk change too.
disk_samples=$(mktemp)
du -sxB1 . 2>/dev/null | cut -f1 >"$disk_samples"
(while sleep 5; do du -sxB1 . 2>/dev/null | cut -f1 >>"$disk_samples"; done) &
sampler=$!
finish() {
    local status=$? start peak
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    du -sxB1 . 2>/dev/null | cut -f1 >>"$disk_samples"
    start=$(head -n 1 "$disk_samples")
    peak=$(sort -n "$disk_samples" | tail -n 1)
    # What this run skipped, and why: one line each (hudsupport/cases.py).
    local log=build/windows-x86/Testing/Temporary/LastTest.log
    if [ "$(stat -c %Y "$log" 2>/dev/null || echo 0)" -ge "$started_at" ] &&
        grep -q 'skipped: ' "$log"; then
        echo "== skipped:"
        # Where unittest's progress marks leave the line, after them.
        grep -o 'skipped: .*' "$log" | sort | uniq -c |
            sed 's/^ *\([0-9]*\) skipped: /  \1 cases: /'
    fi
    rm -f "$disk_samples"
    awk -v start="$start" -v peak="$peak" 'BEGIN {
        printf "== disk: at most %.1f GB beyond the %.1f GB the clone held at the start " \
               "(du of the clone every 5 s; the chroots apart)\n", (peak - start) / 1e9, start / 1e9 }'
    echo "== $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s on $(nproc) cores," \
        "exit status $status"
}
trap finish EXIT

bash tools/setup.sh

echo "== every tracked C++ file formatted by .clang-format"
unformatted=()
while IFS= read -r -d '' file; do
    if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
        unformatted+=("$file")
    fi
done < <(git ls-files -z -- '*.cpp' '*.h')
if ((${#unformatted[@]})); then
    echo "not formatted (clang-format -i FILE):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
fi

echo "== every shell script clean by shellcheck, every Python file by flake8 (.flake8)"
mapfile -t shell_scripts < <(git ls-files -- '*.sh' .ci/run)
shellcheck "${shell_scripts[@]}"
mapfile -t python_files < <(git ls-files -- '*.py')
flake8 "${python_files[@]}"

echo "== the launcher's Python modules, unit by unit, on virtual displays of their own"
# Debian's interpreter, which Debian's pytest (python3-pytest) belongs to.
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/launcher/unit

# Warnings are errors here, as in CI.
export TAVREL_WARNINGS_AS_ERRORS=ON
jobs=$(nproc)

echo "== host build"
cmake --preset host
cmake --build --preset host -j "$jobs"
ctest --preset host -LE sweep -j "$jobs"

echo "== host sweep over all 2^32 words"
ctest --preset host -L sweep

echo "== host build under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset host-sanitize
cmake --build --preset host-sanitize -j "$jobs"
ctest --preset host-sanitize -j "$jobs"

echo "== Windows build, tests under Wine"
cmake --preset windows-x86
cmake --build --preset windows-x86 -j "$jobs"
cmake --build --preset windows-x86 --target package
# Every case but the soak in one run, side by side: each rig case has a
# display, Wine prefixes and Wine servers of its own (tests/CMakeLists.txt
# says which run alone or one at a time).
ctest --preset windows-x86 -LE soak -j "$jobs"
# The prefixes' templates (hudsupport/wineprefix.py) and the unit tests'
# prefix, made again by the next run.
rm -rf build/windows-x86/wineprefixes build/windows-x86/wineprefix
