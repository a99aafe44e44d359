#!/usr/bin/env bash
# Installs the Debian packages that lintra needs. Safe to run again: only
# missing packages are fetched.
#
#   bash tools/install-deps.sh           building and testing (what tools/test-all.sh runs)
#   bash tools/install-deps.sh --build   building the programs and their packages only: the
#                                        .deb and the Windows setup, without the tests
#                                        (configure with -DLINTRA_BUILD_TESTS=OFF)
set -euo pipefail
case "${1:-}" in
  "") want_tests=1 ;;
  --build) want_tests="" ;;
  *) echo "usage: $0 [--build]" >&2; exit 2 ;;
esac

packages=(
  # build
  cmake ninja-build pkg-config g++
  libicu-dev libcups2-dev libsystemd-dev qt6-base-dev libavahi-client-dev
  # POSIX access lists: /install lets the service's account write a target folder it does not own
  libacl1-dev
  # Boost.Asio and Boost.Beast (header-only) for the status endpoint, in both builds
  libboost-dev
  # the Debian package (CPack's DEB generator and its dependency scan)
  dpkg-dev file
  # the Windows cross-build and its setup program (CPack's NSIS generator)
  g++-mingw-w64-x86-64-posix nsis
)
if [ -n "$want_tests" ]; then
  packages+=(
    # the tests, the sanitizers and the fuzzers
    clang clang-format libclang-rt-14-dev libgtest-dev libgmock-dev googletest
    # the Windows tests under Wine
    wine64 libcups2
    # private print scheduler for the tests
    cups-daemon cups-client
    # a real systemd in a namespace sandbox for the service tests; nftables
    # drops a client's packets there (a half-open connection)
    systemd dbus util-linux bsdutils procps python3 nftables
    # a private mDNS responder and two browsers for the DNS-SD tests
    avahi-daemon avahi-utils python3-zeroconf iproute2
    # checks the start-at-logon entry and the Debian package (its log
    # rotation rule with logrotate -d)
    desktop-file-utils lintian logrotate
    # a virtual display with a window manager and a tray, for the Windows
    # program's tray tests under Wine
    xvfb openbox trayer xdotool x11-utils
    # the status page in a real browser, its metrics through a real parser and
    # its JSON against a schema
    chromium python3-prometheus-client python3-jsonschema
  )
fi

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
