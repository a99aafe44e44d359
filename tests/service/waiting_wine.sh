#!/bin/bash
# Jobs wait while Wine's spooler refuses them and print once their printer is
# back, with the real service under Wine's service manager:
#   waiting_wine.sh BUILD_DIR CUPS_DIR WINE_RUN
# A queue of the test's own in the private scheduler prints a first job; the
# queue is deleted (lpadmin -x) and 3 jobs come: each client sees a clean
# close, each job has its waiting line and its file in the spool folder
# (spool= in lintra.ini); the queue is added back. Wine's spooler keeps the
# printers it read when the service started, so it opens the deleted queue and
# refuses each job only at its end; once the queue is back the running service
# prints all 3 byte for byte, in arrival order, with their OK lines, and the
# folder is empty.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:?build dir}; CUPS=${2:?cups dir}; WR=${3:?wine-run.sh}
. "$HERE/wine-service.sh"
cups() { TMPDIR=$CUPS/spool/tmp PATH=$PATH:/usr/sbin "$@"; }

QUEUE=lintra-wait
OUT=$CUPS/out/$QUEUE
DIR="$LINTRA_WINEPREFIX/drive_c/lintra wait"
EXE='C:\lintra wait\lintrahost\lintrahost.exe'
SPOOL="$DIR/spool"
LOG="$DIR/lintrahost/lintra.log"
# A device URI holds no blanks: the folder goes in percent-encoded.
add_queue() {
  cups lpadmin -p "$QUEUE" -E -v "capture:$(printf '%s' "$OUT" | sed 's/%/%25/g; s/ /%20/g')" \
    -D "lintra waiting test queue"
}
cleanup() {
  w "$EXE" /uninstall /silent >/dev/null 2>&1
  server -k >/dev/null 2>&1
  cups lpadmin -x "$QUEUE" >/dev/null 2>&1
  rm -rf "$DIR" "$OUT"
}
trap cleanup EXIT

# A server of our own, started with CUPS_SERVER; the queue is there before
# its first program reads the printers.
server -k >/dev/null 2>&1
rm -rf "$OUT"
mkdir -p "$OUT"
add_queue || { echo "not ok - the test's queue"; exit 1; }
w cmd /c exit 0 >/dev/null || { echo "not ok - wine prefix"; exit 1; }
rm -rf "$DIR"
mkdir -p "$DIR/lintrahost"

PORT=$(free_port)
cp "$BUILD/lintrahost/lintrahost.exe" "$DIR/lintrahost/"
printf '[setup]\r\nrawport=%s\r\nprinter=%s\r\nspool=C:\\lintra wait\\spool\r\n' "$PORT" "$QUEUE" > "$DIR/lintra.ini"
client() { /usr/bin/python3 "$HERE/jobclient.py" "$@"; }
MAXSIZE=200000
printed() { client verify "$OUT" "$1" "$2" "$MAXSIZE" 2>/dev/null | grep -q "^printed $2 missing 0 twice 0 bad 0$"; }
lines() { local n; n=$(grep -c "$1" "$LOG" 2>/dev/null); echo "${n:-0}"; }
spooled() { ls "$SPOOL"/*.job 2>/dev/null | wc -l; }
# The printed documents' tags in the scheduler's job order.
order() { local f; for f in $(ls "$OUT" | sort -n); do head -c 11 "$OUT/$f"; printf ' '; done; }

w "$EXE" /uninstall /silent >/dev/null 2>&1   # a leftover of an aborted run
w "$EXE" /install >/dev/null
w "$CTL" lintrahost1 start >/dev/null
check "the service runs" wait_for '[ "$(state)" = 4 ] && port_open'
check "a first job prints on the test's queue" \
  bash -c "[ \"\$(/usr/bin/python3 '$HERE/jobclient.py' send $PORT 0 1 $MAXSIZE 1)\" = 'JOB 0 clean' ]"
check "and is printed" wait_for "printed 0 1"

# The queue goes away; three jobs come, one after the other.
cups lpadmin -x "$QUEUE"
results=$(client send "$PORT" 1 3 "$MAXSIZE" 1)
check "queue deleted: each of 3 clients sees a clean close" [ "$(grep -c ' clean$' <<<"$results")" = 3 ]
check "each job has its waiting line with the reason" \
  wait_for "[ \$(lines ' Čeká: \[127.0.0.1\] [0-9]* bytů na $QUEUE (.*)$(printf '\r')\$') = 3 ]"
check "the spool folder holds the 3 jobs byte for byte" \
  bash -c "/usr/bin/python3 '$HERE/jobclient.py' verify '$SPOOL' 1 3 $MAXSIZE spooled | grep -q '^printed 3 missing 0 twice 0 bad 0$'"
grep ' Čeká: ' "$LOG" | tr -d '\r' | sed 's/^/#   /'

add_queue
check "the queue back: the running service prints all 3 byte for byte" wait_for "printed 1 3" 400
check "in the order they came" [ "$(order)" = "$(printf 'JOB%08d ' 0 1 2 3)" ]
check "each with its OK line" \
  wait_for "[ \$(lines ' OK: \[127.0.0.1\] [0-9]* bytů na $QUEUE$(printf '\r')\$') = 4 ]"
check "no failure line" [ "$(lines ' Chyba: ')" = 0 ]
check "the spool folder is empty" wait_for '[ "$(spooled)" = 0 ]'

end_checks
