#!/usr/bin/env bash
# Runs the test suite under ThreadSanitizer, against a thread-sanitized QtCore,
# QtNetwork, QtDBus and QtTest. Debian ships no such Qt, so the first run builds one from
# Debian's qt6-base source into $NOTIFY_TSAN_QT (default
# /var/cache/notifyservice/qt6-tsan-net-dbus), about 6 minutes at -j5 on 15 cores and
# 15 or more on 2; later runs reuse it. JOBS sets the build's width. Against an uninstrumented Qt every QMutex and
# QWaitCondition looks unlocked to the checker, so its reports mean nothing.
#
#   scripts/tsan.sh            build Qt if needed, then the project, then ctest
#   scripts/tsan.sh --qt-only  only make sure the sanitized Qt exists
#
# Too slow for every CI run on a small machine; run it after changing anything
# that threads touch (the worker, the queues, the service's lifetime).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${BUILD_ROOT:-$root/build}
cache=${NOTIFY_TSAN_CACHE:-/var/cache/notifyservice}
# The folder names what is built: a build without QtNetwork or QtDBus is not reused.
qt_prefix=${NOTIFY_TSAN_QT:-$cache/qt6-tsan-net-dbus}
jobs=${JOBS:-$(nproc)}

# apt-get with a configuration of its own: the machine's binary sources turned
# into source sources, with private lists and caches, so that the machine's
# own apt setup is neither read for sources nor changed.
private_apt() {
    local dir=$1
    shift
    apt-get -o Dir::Etc::sourcelist="$dir/sources.list" \
            -o Dir::Etc::sourceparts="$dir/sources.list.d" \
            -o Dir::State::Lists="$dir/lists" \
            -o Dir::Cache="$dir/cache" \
            -o APT::Sandbox::User=root "$@"
}

write_source_sources() {
    local dir=$1 file
    mkdir -p "$dir/sources.list.d" "$dir/lists/partial" "$dir/cache/archives/partial"
    : >"$dir/sources.list"
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$dir/sources.list"
    fi
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        sed 's/^Types:.*/Types: deb-src/' "$file" >"$dir/sources.list.d/$(basename "$file")"
    done
    for file in /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" \
            >"$dir/sources.list.d/$(basename "$file")"
    done
}

fetch_qt_source() {
    local work=$1 apt_dir=$1/apt
    write_source_sources "$apt_dir"
    private_apt "$apt_dir" update -qq
    (cd "$work" && private_apt "$apt_dir" source -qq qt6-base)
}

build_qt() {
    local work=$cache/qt6-tsan-net-dbus-build source
    "$root/scripts/install-deps.sh" dpkg-dev ninja-build cmake g++
    rm -rf "$work"
    mkdir -p "$work"
    fetch_qt_source "$work"
    source=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
    [ -n "$source" ] || { echo "tsan.sh: no qt6-base source unpacked" >&2; exit 1; }
    # Core, Network, DBus, Test and the build tools only: everything the project
    # links but the monitor.
    local off=(gui widgets sql xml concurrent printsupport opengl icu glib
               androiddeployqt)
    local features=() feature
    for feature in "${off[@]}"; do
        features+=("-DFEATURE_$feature=OFF")
    done
    cmake -S "$source" -B "$work/build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_INSTALL_PREFIX="$qt_prefix" \
        -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
        -DFEATURE_sanitize_thread=ON -DFEATURE_testlib=ON "${features[@]}"
    cmake --build "$work/build" -j "$jobs"
    rm -rf "$qt_prefix"
    cmake --install "$work/build"
    rm -rf "$work"
    touch "$qt_prefix/.complete"
}

[ -f "$qt_prefix/.complete" ] || build_qt
[ "${1:-}" = "--qt-only" ] && exit 0

"$root/scripts/install-deps.sh"
build=$build_root/qt6-tsan
flags="-fsanitize=thread -g -O1 -fno-omit-frame-pointer"
# notify-monitor needs QtGui and QtWidgets, which the sanitized Qt leaves out;
# it calls the service from the main thread only.
cmake -S "$root" -B "$build" -DNOTIFY_QT_MAJOR=6 -DNOTIFY_WERROR=ON -DNOTIFY_BUILD_BENCH=OFF \
    -DNOTIFY_BUILD_MONITOR=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH="$qt_prefix" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
    -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread \
    >/dev/null
cmake --build "$build" -j "$jobs"
# Any report fails the test that made it (exit code 66). Not run: the
# memcheck leg (valgrind cannot run a sanitized program) and the package test
# (it builds a plugin against the installed package and the system's Qt).
export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp second_deadlock_stack=1 history_size=4 ${TSAN_OPTIONS:-}"
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 1200 -E '^(package|tst_churn_memcheck)$')
