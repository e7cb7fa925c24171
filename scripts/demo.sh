#!/usr/bin/env bash
# Builds everything against Qt 6 (Release) into build/demo (or $BUILD_ROOT/demo)
# and runs notify-host on the example scenario. Extra arguments go to
# notify-host, e.g. --trace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_ROOT:-$root/build}/demo

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -DNOTIFY_QT_MAJOR=6 -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
"$build/bin/notify-host" "$@" "$root/examples/example.scenario"
