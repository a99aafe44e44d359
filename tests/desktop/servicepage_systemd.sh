#!/bin/bash
# The desktop's service page against a real systemd (booted in a namespace
# sandbox) with the real service program, printing into the private CUPS
# scheduler of the tests:
#   servicepage_systemd.sh BUILD_DIR CUPS_DIR SANDBOX_SCRIPT TEST_BIN
# The desktop test program runs inside the sandbox, so the service program's
# /install writes its unit file into the sandbox's /etc, never the host's.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"
BUILD=${1:?build dir}; CUPS=${2:?cups dir}; SB=${3:?sandbox script}; BIN=${4:?test program}
# The tests' own files (the ThreadSanitizer suppressions named in TSAN_OPTIONS)
# are bound in too: a checkout under /tmp is hidden by the sandbox's own /tmp.
TESTS=$(cd "$(dirname "$SB")/.." && pwd)
STATE=$BUILD/systemd-servicepage
DESK="/opt/lintra desk"
in_sb() { "$SB" exec "$STATE" "$@"; }
cleanup() { "$SB" stop "$STATE" >/dev/null 2>&1; }
trap cleanup EXIT

SANDBOX_BIND="$BUILD"$'\n'"$CUPS"$'\n'"$TESTS" "$SB" start "$STATE" >/dev/null || { echo "not ok - sandbox did not boot"; exit 1; }
# The service's port, picked free in the sandbox's own network.
PORT=$(free_port in_sb)
# The deployment inside: the desktop's folder (with a blank), the service
# program beneath it, the settings one level up from the service program.
in_sb mkdir -p "$DESK/lintrahost" /run/lintra-xdg
in_sb chmod 700 /run/lintra-xdg
in_sb cp "$BUILD/lintrahost/lintrahost" "$DESK/lintrahost/lintrahost"
printf '\xEF\xBB\xBF[setup]\r\nrawport=%s\r\nprinter=lintra-raw\r\n' "$PORT" | in_sb sh -c "cat > '$DESK/lintra.ini'"
# The private scheduler's socket where a system's CUPS has it: the service's
# private /tmp would hide a build tree under the host's /tmp.
in_sb mkdir -p /run/cups
in_sb mount --bind "$CUPS/run" /run/cups
in_sb sh -c "mkdir -p /etc/cups && echo 'ServerName /run/cups/cups.sock' > /etc/cups/client.conf"

in_sb env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/run/lintra-xdg HOME=/root \
  LINTRA_DESK_DIR="$DESK" LINTRA_SERVICE_PORT=$PORT LINTRA_CUPS_DIR="$CUPS" \
  CUPS_SERVER="$CUPS/run/cups.sock" "$BIN"
