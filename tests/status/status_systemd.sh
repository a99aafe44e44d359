#!/bin/bash
# The status page of the installed lintrahost under a real systemd (booted in
# a namespace sandbox), printing into the private CUPS scheduler of the tests:
#   status_systemd.sh BUILD_DIR CUPS_DIR SANDBOX_SCRIPT [SCREENSHOT_DIR]
# Jobs of each kind the job path has now (printed, refused by the allow list,
# failed at a printer that is not there), the page, JSON and metrics after each
# run, the history over a restart, the health check both ways, the allow list
# on a bind beyond the loopback, and the page in headless Chromium at a
# desktop's and a phone's width (screenshots into SCREENSHOT_DIR, the build
# tree by default).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"
BUILD=${1:?build dir}; CUPS=${2:?cups dir}; SB=${3:?sandbox script}
SHOTS=${4:-$BUILD/status-screenshots}
HERE=$(cd "$(dirname "$0")" && pwd)
TESTS=$(cd "$HERE/.." && pwd)
STATE=$BUILD/systemd-status
APP=/opt/lintra
EXE=$APP/lintrahost/lintrahost
in_sb() { "$SB" exec "$STATE" "$@"; }
# The page's checks (tests/status/statuscheck.py), in the sandbox or here;
# the script's path may hold a blank.
status_check() { /usr/bin/python3 "$HERE/statuscheck.py" "$@"; }
sb_status_check() { in_sb /usr/bin/python3 "$HERE/statuscheck.py" "$@"; }

cleanup() { "$SB" stop "$STATE" >/dev/null 2>&1; }
trap cleanup EXIT
mkdir -p "$SHOTS"
SHOTS=$(cd "$SHOTS" && pwd)

SANDBOX_BIND="$BUILD"$'\n'"$CUPS"$'\n'"$TESTS"$'\n'"$SHOTS" "$SB" start "$STATE" >/dev/null ||
  { echo "not ok - sandbox did not boot"; exit 1; }
PORT=$(free_port in_sb)
SPORT=$(free_port in_sb)
URL=http://127.0.0.1:$SPORT
in_sb mkdir -p "$APP/lintrahost"
in_sb cp "$BUILD/lintrahost/lintrahost" "$EXE"
sandbox_uses_cups "$CUPS"
sanitizer_dropin "$BUILD"
settings() {  # PRINTER: the page on every address, printing and the page for 127.0.0.1 only
  printf '[setup]\r\nrawport=%s\r\nprinter=%s\r\nstatus=0.0.0.0:%s\r\nallow=127.0.0.1\r\n' "$PORT" "$1" "$SPORT" |
    in_sb sh -c "cat > '$APP/lintra.ini'"
}
# A job from a source address; the line in lintra.log is its end.
lines() { in_sb cat "$APP/lintrahost/lintra.log" 2>/dev/null | wc -l; }
send() {  # SOURCE BYTES
  local before; before=$(lines)
  in_sb /usr/bin/python3 -c "import socket,sys; s=socket.create_connection(('127.0.0.1',$PORT),source_address=('$1',0)); s.sendall(sys.argv[1].encode()); s.close()" "$2"
  wait_for "[ \$(lines) -gt $before ]"
}
page_ok() { [ "$(sb_status_check get "$URL/healthz" | head -1)" = 200 ]; }

settings lintra-raw
out=$(in_sb "$EXE" /install 2>&1)
check "/install succeeds ($out)" [ "$out" = "Service installed successfully" ]
check "the unit lets the service write its spool folder, which keeps the history" \
  grep -q '^ReadWritePaths=.*-/var/spool/lintra' <(in_sb cat /etc/systemd/system/lintrahost1.service)
in_sb systemctl start lintrahost1
check "the page answers once the service runs" wait_for page_ok
check "healthz says ok" [ "$(sb_status_check get "$URL/healthz")" = $'200\nok' ]
send 127.0.0.1 "printed job"
send 127.0.0.2 "refused job"
check "JSON: valid against the schema, refused then printed" \
  sb_status_check json "$URL/api/status" "$HERE/status.schema.json" refused,printed
check "metrics: parsed, one printed, one refused" sb_status_check metrics "$URL/metrics" 1 0 1
check "the allow list closes the page to a client it does not name" \
  [ "$(sb_status_check get "$URL/healthz" 127.0.0.2 | head -1)" = 0 ]

# Nothing may be written to the spool folder: healthz says so, and is well
# again once it may.
mode=$(in_sb stat -c %a /var/spool/lintra)
in_sb chmod 0500 /var/spool/lintra
out=$(sb_status_check get "$URL/healthz")
check "healthz is 503 with the reason while the spool folder is not writable ($out)" \
  [ "$out" = $'503\nthe spool folder /var/spool/lintra is not writable' ]
in_sb chmod "$mode" /var/spool/lintra
# A save of the history that failed meanwhile is tried again every second.
check "healthz is 200 again once the folder is writable" wait_for page_ok

# A restart with a printer that is not there: the old jobs stay on the page,
# the new run counts only its own.
in_sb systemctl stop lintrahost1
check "the history is kept in the spool folder" in_sb test -s /var/spool/lintra/status-history.txt
settings ""
in_sb systemctl start lintrahost1
wait_for page_ok
send 127.0.0.1 "failed job"
check "JSON after the restart: failed, then the jobs of the run before" \
  sb_status_check json "$URL/api/status" "$HERE/status.schema.json" failed,refused,printed
check "metrics after the restart: one failed job only" sb_status_check metrics "$URL/metrics" 0 1 0

# A printer CUPS does not know may yet be added: the job waits in the spool
# folder, and the page tells it with CUPS's reason.
in_sb systemctl stop lintrahost1
settings no-such-printer
in_sb systemctl start lintrahost1
wait_for page_ok
send 127.0.0.1 "waiting job"
check "JSON and metrics: one job of 11 bytes waits for no-such-printer, with a reason" \
  sb_status_check waiting "$URL" no-such-printer 1 11

# The page in a real browser, at a desktop's width and a phone's.
chrome() { in_sb timeout 90 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars \
  --user-data-dir=/root/chromium --virtual-time-budget=3000 "$@" 2>/dev/null; }
chrome --dump-dom "$URL/" > "$BUILD/status-dom.html"
check "Chromium: the DOM holds the three job rows, newest first" \
  status_check dom "$BUILD/status-dom.html" failed,refused,printed
check "Chromium: the printer's row names the port and the printer" \
  grep -q "<td data-label=\"port\" class=\"num\">$PORT</td><td data-label=\"tiskárna\">no-such-printer</td>" \
  "$BUILD/status-dom.html"
check "Chromium: the printer's row shows the job waiting" \
  grep -q "<td data-label=\"čekající úlohy\" class=\"num\">1</td><td data-label=\"proč čekají\">[^<]" \
  "$BUILD/status-dom.html"
chrome --window-size=1100,900 --screenshot="$SHOTS/status.png" "$URL/" >/dev/null
chrome --window-size=390,844 --screenshot="$SHOTS/status-phone.png" "$URL/" >/dev/null
png_width() { /usr/bin/python3 -c "import struct,sys; d=open(sys.argv[1],'rb').read(24); print(struct.unpack('>I',d[16:20])[0])" "$1"; }
check "a screenshot at a desktop's width" [ "$(png_width "$SHOTS/status.png")" = 1100 ]
check "a screenshot at a phone's width" [ "$(png_width "$SHOTS/status-phone.png")" = 390 ]

in_sb "$EXE" /uninstall /silent
echo "# $pass passed, $fail failed"
[ "$fail" = 0 ]
