#!/bin/bash
# Runs the Win32 view's test program under Wine with the null graphics driver
# (windows without a display) in a prefix of its own:
#   win32view_wine.sh BUILD_DIR WINE_RUN TEST_PROGRAM
# The prefix's server is started anew, so Wine reads the printer list from the
# private CUPS scheduler (CUPS_SERVER) that is running now, and ended after.
set -uo pipefail
BUILD=${1:?build dir}; WR=${2:?wine-run.sh}; PROGRAM=${3:?test program}
export LINTRA_WINEPREFIX=$BUILD/wineprefix-desktop
export LINTRA_WINESERVER_PERSIST=30
server() { WINEPREFIX=$LINTRA_WINEPREFIX TMPDIR=$BUILD/winetmp /usr/lib/wine/wineserver64 "$@"; }
server -k >/dev/null 2>&1
trap 'server -k >/dev/null 2>&1' EXIT
"$WR" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || {
    echo "the null graphics driver cannot be set for $LINTRA_WINEPREFIX" >&2
    exit 1
}
# A service left registered by an aborted run.
"$WR" sc delete lintrahost1 >/dev/null 2>&1
"$WR" "$PROGRAM"
