#!/usr/bin/env bash
# Installs the Debian 12 packages Lineko needs to build, run and be tested.
# Packages already present are left alone; run as root (or through sudo).
set -euo pipefail

build=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev libsimpleini-dev libgtest-dev)
# A real X desktop for the window tests: display, window manager, tray host,
# session bus, screen-reader access, screenshots, a pty from the shell, and the
# desktop-entry check of the install test.
desktop=(xvfb xauth xdotool x11-utils imagemagick trayer openbox dbus-x11 at-spi2-core
         python3-pyatspi socat desktop-file-utils)
fuzz=(clang libclang-rt-14-dev)
# tools/check-format.sh
checks=(clang-format)

want=("${build[@]}")
case "${1:-all}" in
    build) ;;
    all) want+=("${desktop[@]}" "${fuzz[@]}" "${checks[@]}") ;;
    *) echo "usage: $0 [build|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# With their recommended packages, as the tests were run: Xvfb, for one, wants
# the X core fonts it only recommends.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    "${missing[@]}" </dev/null
