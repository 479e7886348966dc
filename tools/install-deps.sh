#!/usr/bin/env bash
# Installs the Debian 12 packages Lineko needs to build, run and be tested.
# Packages already present are left alone; run as root (or through sudo).
set -euo pipefail

build=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev libsimpleini-dev libgtest-dev
       libphonenumber-dev libmosquitto-dev qtkeychain-qt6-dev
       libqt6sql6-sqlite python3-dbus python3-gi dbus-daemon libxcb1-dev scdoc)
# A real X desktop for the window tests: display, window manager, tray host,
# session bus, screen-reader access, screenshots, a pty from the shell, and the
# desktop-entry check of the install test.
desktop=(xvfb xauth xdotool x11-utils imagemagick trayer openbox dbus-x11 at-spi2-core
         python3-pyatspi python3-dbus socat desktop-file-utils
         weston xwayland qt6-wayland)
# A StatusNotifierItem tray host for the tray tests, without the rest of its
# desktop that it recommends.
bare=(lxqt-panel)
# The desk matrix (ctest -L desks): the desktop shells Debian 12 offers, each
# without what it merely recommends.
desks=(gnome-shell gnome-shell-extension-appindicator gnome-settings-daemon gnome-session-bin
       mutter plasma-workspace plasma-desktop kwin-x11 breeze
       xfwm4 xfce4-panel xfce4-notifyd xfce4-settings xfce4-session xfconf xfce4-terminal
       lxqt-panel lxqt-session lxqt-notificationd lxqt-themes openbox xterm gjs)
fuzz=(clang libclang-rt-14-dev)
# The MQTT and NCID tests: a broker, a keyring, certificates they make.
remote=(mosquitto gnome-keyring openssl)
# tools/check-format.sh
checks=(clang-format)
# The Debian package's build and checks (ctest -L package); dpkg-buildpackage
# takes build-essential as a build dependency of every package.
package=(build-essential debhelper dpkg-dev fakeroot lintian appstream desktop-file-utils)
# tools/screenshots.py: a notification daemon that draws, beside the desktop above.
pictures=(dunst)

want=("${build[@]}")
want_bare=()
case "${1:-all}" in
    build) ;;
    all) want+=("${desktop[@]}" "${fuzz[@]}" "${checks[@]}" "${package[@]}" "${remote[@]}")
         want_bare+=("${bare[@]}" "${desks[@]}") ;;
    pictures) want+=("${desktop[@]}"); want_bare+=("${bare[@]}" "${pictures[@]}") ;;
    desks) want_bare+=("${desks[@]}") ;;
    *) echo "usage: $0 [build|all|pictures|desks]" >&2; exit 2 ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for p in "${want[@]}"; do installed "$p" || missing+=("$p"); done
missing_bare=()
for p in "${want_bare[@]}"; do installed "$p" || missing_bare+=("$p"); done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_bare[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]} ${missing_bare[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# With their recommended packages, as the tests were run: Xvfb, for one, wants
# the X core fonts it only recommends.
if [ ${#missing[@]} -gt 0 ]; then
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        "${missing[@]}" </dev/null
fi
if [ ${#missing_bare[@]} -gt 0 ]; then
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --no-install-recommends "${missing_bare[@]}" </dev/null
fi
