#!/bin/bash
# No job lost: lintrahost under a real systemd (a namespace sandbox) printing
# into a CUPS scheduler of this run's own, which goes away and comes back:
#   nojoblost_systemd.sh BUILD_DIR SANDBOX_SCRIPT CUPS_FIXTURE [short|full]
# 1. CUPS stopped while jobs arrive: every client sees a clean close, each job
#    its waiting line; CUPS back: every job prints byte for byte with its OK line.
# 2. kill -9 of the service at random moments while jobs arrive and wait
#    (clients send again what failed): every job prints; how many twice.
# 3. systemctl stop while CUPS hangs (SIGSTOP): the stop takes under 5 s and
#    the jobs print after the next start.
# 4. (full) CUPS with MaxJobs 50 and 2,000 jobs: all print, none fails.
# "short" (the test command) sends few and small jobs with a short outage;
# "full" the 200 jobs up to 64 MiB, the 60 s outage and the 10 kills.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"
BUILD=${1:?build dir}; SB=${2:?sandbox script}; FIXTURE=${3:?cups fixture}; MODE=${4:-short}
TESTS=$(cd "$(dirname "$SB")/.." && pwd)
STATE=$BUILD/systemd-nojoblost-$MODE
CUPSDIR=$BUILD/cups-nojoblost-$MODE
APP="/opt/lintra"
EXE="$APP/lintrahost/lintrahost"
LOG="$APP/lintrahost/lintra.log"
if [ "$MODE" = full ]; then JOBS=200 MAXSIZE=$((64 << 20)) OUTAGE=60 KILLS=10 KILLJOBS=300
else JOBS=12 MAXSIZE=$((1 << 20)) OUTAGE=3 KILLS=2 KILLJOBS=30; fi
in_sb() { "$SB" exec "$STATE" "$@"; }
client() { in_sb /usr/bin/python3 "$TESTS/service/jobclient.py" "$@"; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

cleanup() {
  [ -s "$CUPSDIR/state/cupsd.pid" ] && kill -CONT "$(cat "$CUPSDIR/state/cupsd.pid")" 2>/dev/null
  "$SB" stop "$STATE" >/dev/null 2>&1
  bash "$FIXTURE" stop "$CUPSDIR" >/dev/null 2>&1
  rm -rf "$CUPSDIR/out" "$CUPSDIR/spool"
}
trap cleanup EXIT

bash "$FIXTURE" start "$CUPSDIR" >/dev/null || { echo "not ok - the scheduler did not start"; exit 1; }
OUT=$CUPSDIR/out/lintra-raw
cups_env() { CUPS_SERVER=$CUPSDIR/run/cups.sock TMPDIR=$CUPSDIR/spool/tmp PATH=$PATH:/usr/sbin "$@"; }
cups_stop() { bash "$FIXTURE" stop "$CUPSDIR" >/dev/null; }
# Started again on its state as it was: queues and captured jobs stay.
cups_start() {
  cups_env "$CUPSDIR/sbin/cupsd" -c "$CUPSDIR/conf/cupsd.conf" -s "$CUPSDIR/conf/cups-files.conf"
  wait_for "cups_env lpstat -r 2>/dev/null | grep -qx 'scheduler is running'"
}
cups_pid() { cat "$CUPSDIR/state/cupsd.pid"; }

SANDBOX_BIND="$BUILD"$'\n'"$CUPSDIR"$'\n'"$TESTS" "$SB" start "$STATE" >/dev/null || { echo "not ok - sandbox did not boot"; exit 1; }
PORT=$(free_port in_sb)
in_sb mkdir -p "$APP/lintrahost"
in_sb cp "$BUILD/lintrahost/lintrahost" "$EXE"
printf '[setup]\r\nrawport=%s\r\nprinter=lintra-raw\r\n' "$PORT" | in_sb sh -c "cat > '$APP/lintra.ini'"
sandbox_uses_cups "$CUPSDIR"
sanitizer_dropin "$BUILD"
check "/install succeeds" in_sb "$EXE" /install
check "/install makes the spool folder and gives it to the account" \
  [ "$(in_sb stat -c %U:%a /var/spool/lintra)" = lintrahost:700 ]
check "the spool folder is the unit's other writable path" \
  grep -q '^ReadWritePaths=.*-/var/spool/lintra' <(in_sb cat /etc/systemd/system/lintrahost1.service)
in_sb systemctl start lintrahost1
check "the service runs" [ "$(in_sb systemctl show -P ActiveState lintrahost1)" = active ]
lines() { local n; n=$(in_sb grep -c "$1" "$LOG" 2>/dev/null); echo "${n:-0}"; }
printed_all() { client verify "$OUT" "$1" "$2" "${3:-$MAXSIZE}" 2>/dev/null | grep -q "^printed $2 missing 0 .* bad 0"; }

# 1. The scheduler away while jobs arrive.
cups_stop
t0=$(now)
results=$(client send "$PORT" 0 "$JOBS" "$MAXSIZE" 8)
check "scheduler away: every one of $JOBS clients sees a clean close" \
  [ "$(grep -c ' clean$' <<<"$results")" = "$JOBS" ]
check "scheduler away: each job has its waiting line" wait_for "[ \$(lines ' Čeká: \[127.0.0.1\]') -ge $JOBS ]"
echo "# $JOBS jobs made safe in $(since "$t0") s with the scheduler away"
while [ "$(awk -v a="$t0" -v b="$(now)" 'BEGIN { print (b - a < '"$OUTAGE"') }')" = 1 ]; do sleep 0.5; done
cups_start
t1=$(now)
check "scheduler back: all $JOBS print byte for byte within 60 s" wait_for "printed_all 0 $JOBS" 600
echo "# printed $(since "$t1") s after the scheduler came back: $(client verify "$OUT" 0 "$JOBS" "$MAXSIZE" 2>&1)"
check "each job has its OK line" wait_for "[ \$(lines ' OK: \[127.0.0.1\]') -ge $JOBS ]"
check "no failure line" [ "$(lines ' Chyba: ')" = 0 ]
in_sb grep ' Chyba: ' "$LOG" | head -3
# Only the status page's history stays in the folder.
check "the spool folder holds no job any more" \
  wait_for "[ -z \"\$(in_sb ls -A /var/spool/lintra | grep -v '^status-history')\" ]"

# 2. kill -9 at random moments, jobs arriving and waiting.
cups_stop
main_pid() { in_sb systemctl show -P MainPID lintrahost1; }
client send "$PORT" 1000 "$KILLJOBS" $((MAXSIZE / 4)) 8 1 > "$STATE.kill-results" &
sender=$!
for k in $(seq 1 "$KILLS"); do
  sleep "$(awk -v r=$RANDOM 'BEGIN { printf "%.2f", 0.3 + (r % 170) / 100 }')"
  before=$(main_pid)
  in_sb systemctl kill -s KILL lintrahost1
  # systemd brings it back, until kills come faster than its start limit
  # allows: then it is started again by hand.
  if ! wait_for "[ \"\$(main_pid)\" != 0 ] && [ \"\$(main_pid)\" != $before ]" 50; then
    in_sb systemctl reset-failed lintrahost1
    in_sb systemctl start lintrahost1
  fi
done
wait "$sender"
cups_start
check "kill -9 $KILLS times: every job prints at last" wait_for "printed_all 1000 $KILLJOBS $((MAXSIZE / 4))" 1200
kv=$(client verify "$OUT" 1000 "$KILLJOBS" $((MAXSIZE / 4)) 2>&1)
echo "# kill -9 $KILLS times: $kv; $(grep -c ' reset$\| refused$' "$STATE.kill-results") sends failed and were sent again"
check "kill -9: none lost" grep -q "missing 0 .* bad 0" <<<"$kv"

# 3. A stop while the scheduler hangs.
in_sb truncate -s 0 "$LOG"
kill -STOP "$(cups_pid)"
client send "$PORT" 5000 3 100000 3 > "$STATE.stop-results" &
sender=$!
sleep 1
t2=$(now)
in_sb systemctl stop lintrahost1
took=$(since "$t2")
echo "# systemctl stop with the scheduler hanging took $took s"
check "the stop with the scheduler hanging takes under 5 s" awk -v t="$took" 'BEGIN { exit !(t < 5) }'
wait "$sender"
kill -CONT "$(cups_pid)"
in_sb systemctl start lintrahost1
check "the jobs of the stop print after the next start" wait_for "printed_all 5000 3 100000" 600

# 4. The scheduler at its job limit.
if [ "$MODE" = full ]; then
  cups_stop
  echo "MaxJobs 50" >> "$CUPSDIR/conf/cupsd.conf"
  cups_start
  in_sb truncate -s 0 "$LOG"
  t3=$(now)
  results=$(client send "$PORT" 10000 2000 5000 8)
  # (job sizes up to 5,000 bytes)
  check "MaxJobs 50: all 2,000 clients see a clean close" [ "$(grep -c ' clean$' <<<"$results")" = 2000 ]
  check "MaxJobs 50: all 2,000 print" wait_for "printed_all 10000 2000 5000" 3000
  echo "# MaxJobs 50: 2,000 jobs printed in $(since "$t3") s; $(lines ' Čeká: ') waited; $(lines ' Chyba: ') failed"
  check "MaxJobs 50: none fails" [ "$(lines ' Chyba: ')" = 0 ]
fi
end_checks
