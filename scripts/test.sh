#!/usr/bin/env bash
# Builds and runs the whole test suite four times: against Qt 6, against Qt 5
# in a Debug build (where the compiler emits what a Release build inlines, and
# the plugin must still export only its entry points), against Qt 6 under
# AddressSanitizer and UndefinedBehaviorSanitizer, and against Qt 6 built with
# clang; then once more cross-built for Windows and run under Wine. Any
# failure fails the run.
# Build trees go to build/ (or $BUILD_ROOT). The ThreadSanitizer run is apart:
# scripts/tsan.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${BUILD_ROOT:-$root/build}
jobs=$(nproc)

"$root/scripts/install-deps.sh"

run_suite() {
    local name=$1
    shift
    echo "=== $name ==="
    cmake -S "$root" -B "$build_root/$name" -DNOTIFY_WERROR=ON "$@" >/dev/null
    cmake --build "$build_root/$name" -j "$jobs"
    (cd "$build_root/$name" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

run_suite qt6 -DNOTIFY_QT_MAJOR=6
run_suite qt5-debug -DNOTIFY_QT_MAJOR=5 -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    run_suite qt6-sanitize -DNOTIFY_QT_MAJOR=6 -DNOTIFY_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite qt6-clang -DNOTIFY_QT_MAJOR=6 -DCMAKE_CXX_COMPILER=clang++

echo "=== windows ==="
JOBS=$jobs BUILD_ROOT=$build_root "$root/scripts/test-windows.sh"
