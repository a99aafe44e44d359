#!/bin/bash
# Runs the Win32 view's DPI test under Wine's null graphics driver at 96, 120,
# 144 and 192 DPI, each in the test's own prefix with Wine's LogPixels set and
# its server started anew (the DPI is read at the server's start):
#   win32dpi_wine.sh BUILD_DIR WINE_RUN TEST_PROGRAM
set -uo pipefail
BUILD=${1:?build dir}; WR=${2:?wine-run.sh}; PROGRAM=${3:?test program}
export LINTRA_WINEPREFIX=$BUILD/wineprefix-dpi
export LINTRA_WINESERVER_PERSIST=30
server() { WINEPREFIX=$LINTRA_WINEPREFIX TMPDIR=$BUILD/winetmp /usr/lib/wine/wineserver64 "$@"; }
trap 'server -k >/dev/null 2>&1' EXIT
failed=0
for dpi in 96 120 144 192; do
    server -k >/dev/null 2>&1
    "$WR" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 &&
    "$WR" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 || {
        echo "the DPI cannot be set for $LINTRA_WINEPREFIX" >&2
        exit 1
    }
    server -k >/dev/null 2>&1
    echo "--- at $dpi DPI"
    LINTRA_TEST_DPI=$dpi "$WR" "$PROGRAM" --gtest_filter='Win32ViewAtDpi.*' || failed=1
done
exit $failed
