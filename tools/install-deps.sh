#!/usr/bin/env bash
# Installs every Debian package that building and testing lintra needs.
# Safe to run again: only missing packages are fetched.
set -euo pipefail

packages=(
  # build
  cmake ninja-build pkg-config g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest
  libicu-dev libcups2-dev libsystemd-dev qt6-base-dev libavahi-client-dev
  # Windows cross-build and its tests
  g++-mingw-w64-x86-64-posix wine64 libcups2
  # the Windows setup program (CPack NSIS generator)
  nsis
  # private print scheduler for the tests
  cups-daemon cups-client
  # a real systemd in a namespace sandbox for the service tests
  systemd dbus util-linux bsdutils procps python3
  # a private mDNS responder and two browsers for the DNS-SD tests
  avahi-daemon avahi-utils python3-zeroconf iproute2
  # checks the start-at-logon entry
  desktop-file-utils
  # a virtual display with a window manager and a tray, for the Windows
  # program's tray tests under Wine
  xvfb openbox trayer xdotool x11-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
