#!/bin/bash
# Checks that every C++ file is formatted and every shell and Python file
# clean by its linter, then builds and runs every test:
# host (plain and under ASan/UBSan), the exhaustive conversion sweep, and the
# Windows build under Wine, end to end on both Direct3D 9 backends (Wine's own
# and DXVK), the Linux launcher, the keys on a desktop with a window manager
# and the HUD under the real gamescope included, with its release zip and the
# checks on it; and the end-to-end, launcher, desktop and gamescope cases
# again under the Wines players run, Wine 8 with wine64 and Wine 10 in 64-bit
# prefixes, from cached chroots. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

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
ctest --preset windows-x86 -LE "sweep|e2e|soak|launcher|desktop|gamescope|wine8-win64|wine10" -j "$jobs"
ctest --preset windows-x86 -L sweep
# End to end on each Direct3D 9: Wine's own, then DXVK.
ctest --preset windows-x86 -L '^e2e$'
ctest --preset windows-x86 -L '^e2e-dxvk$'
ctest --preset windows-x86 -L launcher
# Where the keys go on a desktop with a window manager (openbox).
ctest --preset windows-x86 -L desktop
# The HUD as gamescope's overlay, gamescope from a cached sid chroot.
ctest --preset windows-x86 -L gamescope
# The same cases under the Wines players run, each from a cached chroot.
ctest --preset windows-x86 -L '^wine8-win64$'
ctest --preset windows-x86 -L '^wine10$'
