#!/bin/bash
# The start-at-logon entry in Wine's registry:
#   autostart_wine.sh BUILD_DIR WINE_RUN TOOL_EXE
# ticking writes the value "lintradesk" with the quoted program path (read
# back with reg query), clearing deletes it, clearing again finds nothing.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"
BUILD=${1:?build dir}; WR=${2:?wine-run.sh}; TOOL=${3:?autostart_tool.exe}
export LINTRA_WINEPREFIX=$BUILD/wineprefix-autostart
cd "$BUILD" || exit 1
w() { "$WR" "$@" 2>/dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }
KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
query() { w reg query "$KEY" /v lintradesk; }

w "$TOOL" clear >/dev/null   # a leftover of an aborted run
# The program path as Windows sees it: Z: and backslashes.
WINPATH="Z:$(readlink -f "$TOOL" | tr / '\\')"

out=$(w "$TOOL" tick); rc=$?
check "ticking writes the value" [ "$rc" = 0 -a "$out" = written ]
line=$(query | grep -i 'lintradesk')
check "the value is a string holding the quoted program path" \
  bash -c '[[ "$1" =~ ^[[:space:]]*lintradesk[[:space:]]+REG_SZ[[:space:]]+(.*)$ ]] && [ "${BASH_REMATCH[1]}" = "\"$2\"" ]' _ "$line" "$WINPATH"
out=$(w "$TOOL" tick); rc=$?
check "ticking again replaces it" [ "$rc" = 0 -a "$out" = written -a "$(query | grep -ci lintradesk)" = 1 ]

out=$(w "$TOOL" clear)
check "clearing deletes the value" [ "$out" = deleted ]
check "the value is gone from the registry" bash -c "! $(printf %q "$WR") reg query '$KEY' /v lintradesk >/dev/null 2>&1"
out=$(w "$TOOL" clear); rc=$?
check "clearing again finds nothing and reports nothing" [ "$rc" = 0 -a "$out" = "nothing deleted" ]

end_checks
