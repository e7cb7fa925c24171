#!/usr/bin/env bash
# Installs the Debian packages the whole test run needs (scripts/test.sh),
# when any is missing; with package names as arguments, those instead
# (scripts/demo.sh names its few).
set -euo pipefail
# notify-monitor's platforms, xcb for a screen and offscreen for its tests,
# come with qt6-base-dev and qtbase5-dev (libqt6gui6, libqt5gui5);
# fonts-dejavu-core gives the offscreen platform a font to draw with.
packages=(cmake g++ clang make qt6-base-dev qtbase5-dev libbenchmark-dev valgrind jq
          fonts-dejavu-core
          # The bus bridge's tests: a private bus, gdbus, dbus-send and the
          # Python client's binding with GLib's loop. busctl comes with
          # systemd, which a container should not be given for a test: its
          # row is skipped where it is missing.
          dbus-daemon libglib2.0-bin dbus python3-dbus python3-gi
          # The timeline's viewer check: Chromium, headless.
          chromium
          # notify-bench's peers, built with it in every leg that builds it.
          libpoco-dev libboost-dev libsigc++-3.0-dev
          # The Windows leg: the cross compiler, Wine, and what cross-builds Qt
          # from Debian's source (moc and rcc come from the host tools).
          g++-mingw-w64-x86-64-posix wine wine64 ninja-build dpkg-dev qt6-base-dev-tools)
# And npm for the speedscope package, unless a Node.js of its own brought
# npm already (Debian's npm cannot be installed beside it).
command -v npm >/dev/null || packages+=(npm)
[ $# -eq 0 ] || packages=("$@")
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
        || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# Other sessions on the machine may hold apt's lock for a while.
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 \
    install -y -qq "${missing[@]}"
