#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
set -euo pipefail
# notify-monitor's platforms, xcb for a screen and offscreen for its tests,
# come with qt6-base-dev and qtbase5-dev (libqt6gui6, libqt5gui5);
# fonts-dejavu-core gives the offscreen platform a font to draw with.
packages=(cmake g++ clang make qt6-base-dev qtbase5-dev libbenchmark-dev valgrind jq
          fonts-dejavu-core)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
        || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
