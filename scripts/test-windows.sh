#!/usr/bin/env bash
# The Windows leg: cross-builds the project with MinGW-w64 against a QtCore
# and QtTest cross-built from Debian's qt6-base source (cached outside the
# tree, see build-qt-mingw.sh) and runs the whole suite under Wine through
# ctest. The build tree goes to build/windows (or $BUILD_ROOT/windows).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_ROOT:-$root/build}/windows
jobs=${JOBS:-$(nproc)}

"$root/scripts/install-deps.sh"
qt_prefix=$(JOBS=$jobs "$root/scripts/build-qt-mingw.sh" | tail -n 1)

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$qt_prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DNOTIFY_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

# One Wine server for the whole run, with Wine's own background processes
# started here, their output going nowhere. Started by a test instead, they
# would hold that test's output pipes open, and ctest would wait for them
# until the server ended (about 20 s after each test, or for ever when it
# persists).
# Outside the build tree, in the cache (cmake/WineRun.cmake).
WINEPREFIX=$(sed -n 's/^NOTIFY_WINEPREFIX:PATH=//p' "$build/CMakeCache.txt")
export WINEPREFIX
sh "$build/wine-run.sh" wineboot </dev/null >/dev/null 2>&1 # creates the prefix once
wineserver -w
wineserver -p
trap 'wineserver -k || true' EXIT
sh "$build/wine-run.sh" wineboot </dev/null >/dev/null 2>&1
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600)
