#!/usr/bin/env bash
# Builds notify-host, the service and the example plugins against Qt 6
# (Release) into build/demo (or $BUILD_ROOT/demo) and runs notify-host on the
# example scenario. Installs only what that needs; scripts/test.sh installs
# the rest of the test toolchain. Extra arguments go to notify-host, e.g.
# --trace. What it is doing goes to standard error, so that standard output
# is notify-host's alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_ROOT:-$root/build}/demo

say() { echo "demo: $*" >&2; }

say "checking for cmake, make, g++ and qt6-base-dev"
"$root/scripts/install-deps.sh" cmake make g++ qt6-base-dev >&2

say "configuring in $build"
cmake -S "$root" -B "$build" -DNOTIFY_QT_MAJOR=6 -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DNOTIFY_BUILD_BENCH=OFF -DNOTIFY_BUILD_MONITOR=OFF >/dev/null
say "building notify-host, the service and the example plugins"
cmake --build "$build" -j "$(nproc)" \
    --target notify-host NotifyServicePlugin LoggerPlugin VaultPlugin ToolbarPlugin >/dev/null
say "running notify-host on examples/example.scenario"
"$build/bin/notify-host" "$@" "$root/examples/example.scenario"
