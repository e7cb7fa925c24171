#!/usr/bin/env bash
# Cross-builds QtCore, QtNetwork and QtTest for 64-bit Windows (MinGW-w64) from Debian's
# own qt6-base source, at the version of the installed host tools (moc, rcc
# must match it). Installs into a cache folder outside any source tree and
# does nothing when a complete build of that version is already there.
# Prints the Qt prefix on its last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${NOTIFY_CACHE:-/var/cache/notifyservice}
jobs=${JOBS:-$(nproc)}

debian_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
qt_version=${debian_version%%+*}
# The folder names what is built: a build without QtNetwork is not reused.
prefix=$cache/qt6-mingw-net-$qt_version
stamp=$prefix/.built-from-qt6-base-$debian_version
if [ -e "$stamp" ]; then
    echo "$prefix"
    exit 0
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if ! mkdir -p "$cache" 2>/dev/null || [ ! -w "$cache" ]; then
    "${sudo[@]}" mkdir -p "$cache"
    "${sudo[@]}" chown "$(id -u):$(id -g)" "$cache"
fi

work=$cache/qt6-mingw-net-$qt_version-build
echo "Cross-building QtCore, QtNetwork and QtTest $debian_version for MinGW-w64 into $prefix" \
     "(about 9 minutes on 2 cores)" >&2
trap 'echo "build-qt-mingw.sh: failed; the logs are in $work" >&2' ERR
rm -rf "$work" "$prefix"
mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial"

# A private apt configuration that knows the source packages, so that the
# machine's own sources stay as they are.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$work/apt/sources.list" <<SOURCES
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $codename-security main
SOURCES
apt_options=(-o "Dir::Etc::sourcelist=$work/apt/sources.list" -o "Dir::Etc::sourceparts=-"
             -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache::Archives=$work/apt/archives"
             -o "APT::Get::List-Cleanup=0" -o "APT::Sandbox::User=root")
apt-get "${apt_options[@]}" update -qq
(cd "$work" && apt-get "${apt_options[@]}" source --download-only -qq "qt6-base=$debian_version")
dpkg-source --no-check -x "$work"/qt6-base_*.dsc "$work/src" >"$work/unpack.log" 2>&1

cmake -S "$work/src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_testlib=ON \
    -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_network=ON -DFEATURE_openssl=OFF -DFEATURE_sql=OFF \
    -DFEATURE_dbus=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_icu=OFF -DFEATURE_glib=OFF -DFEATURE_androiddeployqt=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF \
    >"$work/configure.log" 2>&1
cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1
cmake --install "$work/build" >"$work/install.log" 2>&1
touch "$stamp"
rm -rf "$work"
echo "$prefix"
