#!/usr/bin/env bash
# Builds everything against Qt 6 (Release) into build/demo (or $BUILD_ROOT/demo)
# and starts notify-monitor on the example plugins. Extra arguments go to
# notify-monitor, e.g. --scenario examples/example.scenario.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_ROOT:-$root/build}/demo

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -DNOTIFY_QT_MAJOR=6 -DCMAKE_BUILD_TYPE=Release \
      -DNOTIFY_BUILD_MONITOR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    echo "monitor.sh: no display (DISPLAY or WAYLAND_DISPLAY) to show the window on;" >&2
    echo "  for a picture instead: QT_QPA_PLATFORM=offscreen $0 --scenario FILE --screenshot PNG" >&2
    exit 1
fi
exec "$build/bin/notify-monitor" "$@"
