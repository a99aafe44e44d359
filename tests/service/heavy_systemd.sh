#!/bin/bash
# The service under heavy load: lintrahost installed under a real systemd (a
# namespace sandbox), printing into a CUPS scheduler of this run's own with
# its job limit lifted (tests/reliability/load-cups.sh) and a class of four
# capture queues, so that the scheduler prints four jobs at a time:
#   heavy_systemd.sh BUILD_DIR SANDBOX_SCRIPT LOAD_CUPS_SCRIPT PART...
# The parts, run in the order given, on one service:
#   flood=N     N short jobs (1 to 10 KiB) from $HEAVY_CLIENTS (32) clients:
#               every job either printed once, byte for byte, with its OK
#               line, or ended with a failure line and the client saw the
#               reset; the service's threads stay within its threads at
#               rest (its worker pool among them) plus a handful, its peak
#               resident size under 256 MiB; jobs/s
#   idle=N      N connections held open and silent (the unit's descriptor
#               limit raised in a drop-in, maxconnections= above N), then
#               100 jobs: each printed within 1 s of its client's close
#   silent      a client silent on a port with timeout=5: what it sent
#               prints with the cut line, its connection ends after 5 s
#   maxjob      a 2 GiB job against maxjob=100: its failure line, the
#               client sees the reset, a job beside it prints
#   refusals=N  N connections from an address the port's allow list
#               refuses: lintra.log grows by a few lines, the sums add up
#   halfopen    a client in a network namespace of its own (a veth pair
#               inside the sandbox) whose packets nftables drops mid-job:
#               the job prints with its cut line once keepalive gave up on
#               the peer (60 s of silence and 6 probes 10 s apart)
# Each figure is printed as a "# " line.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"
BUILD=$(cd "${1:?build dir}" && pwd); SB=${2:?sandbox script}; LOAD_CUPS=${3:?load-cups.sh}; shift 3
PARTS=("$@")
TESTS=$(cd "$(dirname "$SB")/.." && pwd)
NAME=heavy-${PARTS[0]%%=*}
STATE=$BUILD/systemd-$NAME
CUPSDIR=$BUILD/cups-$NAME
WORK=$BUILD/$NAME.work
APP=/opt/lintra
EXE=$APP/lintrahost/lintrahost
LOG=$APP/lintrahost/lintra.log
CLIENTS=${HEAVY_CLIENTS:-32}
MAXSIZE=10240
CLASS=lintra-load
in_sb() { "$SB" exec "$STATE" "$@"; }
client() { in_sb /usr/bin/python3 "$TESTS/service/jobclient.py" "$@"; }
host_client() { /usr/bin/python3 "$TESTS/service/jobclient.py" "$@"; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# Helpers that run in the sandbox beside a part (the thread sampler, the
# half-open client): an interrupted run ends them too. Their nsenter stops
# itself once the sandbox has taken its child: it is continued to end.
HELPERS=()
cleanup() {
  "$SB" stop "$STATE" >/dev/null 2>&1
  local p
  for p in "${HELPERS[@]}"; do kill "$p" 2>/dev/null && kill -CONT "$p" 2>/dev/null; done
  bash "$TESTS/cups/cups-fixture.sh" stop "$CUPSDIR" >/dev/null 2>&1
  rm -rf "$CUPSDIR" "$WORK"
}
trap cleanup EXIT
rm -rf "$WORK"; mkdir -p "$WORK"

bash "$LOAD_CUPS" start "$CUPSDIR" >/dev/null || { echo "not ok - the scheduler did not start"; exit 1; }
OUT=$CUPSDIR/out/lintra-raw
cups_env() { CUPS_SERVER=$CUPSDIR/run/cups.sock TMPDIR=$CUPSDIR/spool/tmp PATH=$PATH:/usr/sbin "$@"; }
# The class: a job sent to it goes to whichever member is free. Every member
# captures into the one folder (a document's file is named by its job id).
# A device URI holds no blanks: the folder goes in percent-encoded.
OUT_URI=capture:$(printf '%s' "$OUT" | sed 's/%/%25/g; s/ /%20/g')
for m in 1 2 3 4; do
  cups_env lpadmin -p "load$m" -E -v "$OUT_URI" && cups_env lpadmin -p "load$m" -c "$CLASS" ||
    { echo "not ok - the class $CLASS could not be made"; exit 1; }
done
cups_env cupsenable "$CLASS" && cups_env cupsaccept "$CLASS" || { echo "not ok - the class does not accept jobs"; exit 1; }

SANDBOX_BIND="$BUILD"$'\n'"$CUPSDIR"$'\n'"$TESTS" "$SB" start "$STATE" >/dev/null ||
  { echo "not ok - sandbox did not boot"; exit 1; }
PORT=$(free_port in_sb)
[ -n "$PORT" ] || { echo "not ok - no free port in the sandbox"; exit 1; }
SILENT_PORT=$(free_port in_sb); REFUSE_PORT=$(free_port in_sb)
while [ "$SILENT_PORT" = "$PORT" ]; do SILENT_PORT=$(free_port in_sb); done
while [ "$REFUSE_PORT" = "$PORT" ] || [ "$REFUSE_PORT" = "$SILENT_PORT" ]; do REFUSE_PORT=$(free_port in_sb); done
in_sb mkdir -p "$APP/lintrahost"
in_sb cp "$BUILD/lintrahost/lintrahost" "$EXE"
# [setup]: the load's port, a connection limit above the idle part's
# connections, the size limit; a port whose clients may be silent 5 s; a
# port whose allow list refuses the loopback clients.
printf '[setup]\r\nrawport=%s\r\nprinter=%s\r\nmaxconnections=12000\r\nmaxjob=100\r\n[port %s]\r\nprinter=%s\r\ntimeout=5\r\n[port %s]\r\nprinter=%s\r\nallow=192.0.2.99\r\n' \
  "$PORT" "$CLASS" "$SILENT_PORT" "$CLASS" "$REFUSE_PORT" "$CLASS" | in_sb sh -c "cat > '$APP/lintra.ini'"
sandbox_uses_cups "$CUPSDIR"
# The descriptor limit a user raises for many connections: a drop-in.
in_sb mkdir -p /etc/systemd/system/lintrahost1.service.d
printf '[Service]\nLimitNOFILE=16384\n' | in_sb sh -c 'cat > /etc/systemd/system/lintrahost1.service.d/limits.conf'
sanitizer_dropin "$BUILD"
check "/install succeeds" in_sb "$EXE" /install
in_sb systemctl start lintrahost1
check "the service runs" [ "$(in_sb systemctl show -P ActiveState lintrahost1)" = active ]
main_pid() { in_sb systemctl show -P MainPID lintrahost1; }
PID=$(main_pid)
status_kib() { in_sb awk -v k="$1:" '$1 == k { print $2 }' "/proc/$PID/status"; }
threads() { in_sb awk '$1 == "Threads:" { print $2 }' "/proc/$PID/status"; }
check "the descriptor limit is the drop-in's" \
  in_sb awk '/Max open files/ { exit !($4 == 16384) }' "/proc/$PID/limits"
# Ready and idle: the threads it starts with (its listeners, its log, its
# queues, and its worker pool, made at the start and sized to the machine).
# Under any load a handful more may come and go (a retry, a status turn),
# never one per connection.
sleep 0.5
IDLE_THREADS=$(threads)
THREAD_BOUND=$((IDLE_THREADS + 8))
echo "# ready and idle: $IDLE_THREADS threads, $(mib "$(status_kib VmRSS)") MiB resident; $(nproc) cores"
# The peak thread count while a part runs: sampled every 50 ms.
sample_threads() {  # start | stop (prints the peak)
  if [ "$1" = start ]; then
    rm -f "$WORK/sampling"
    in_sb sh -c "while [ ! -e '$WORK/sampling' ]; do awk '\$1 == \"Threads:\" { print \$2 }' /proc/$PID/status; sleep 0.05; done" \
      > "$WORK/threads" 2>/dev/null &
    SAMPLER=$!
    HELPERS+=("$SAMPLER")
  else
    touch "$WORK/sampling"; wait "$SAMPLER"
    sort -n "$WORK/threads" | tail -1
  fi
}
lines() { local n; n=$(in_sb grep -c -- "$1" "$LOG" 2>/dev/null); echo "${n:-0}"; }
# Waits until the capture queue's count stops growing for 30 s or reaches N.
captured() { find "$OUT" -maxdepth 1 -name '*.prn' | wc -l; }
wait_captured() {  # N
  local last=-1 same=0 n
  while :; do
    n=$(captured)
    [ "$n" -ge "$1" ] && return 0
    if [ "$n" = "$last" ]; then same=$((same + 1)); [ "$same" -ge 300 ] && return 1; else same=0; last=$n; fi
    sleep 0.1
  done
}
FIRST=0  # the next part's first job number

part_flood() {  # N
  local n=$1 t0 took clean reset oks fails waits printed peak hwm rate
  in_sb truncate -s 0 "$LOG"
  local before; before=$(captured)
  sample_threads start
  t0=$(now)
  client send "$PORT" "$FIRST" "$n" "$MAXSIZE" "$CLIENTS" > "$WORK/flood"
  took=$(since "$t0")
  clean=$(grep -c ' clean$' "$WORK/flood"); reset=$(grep -c ' reset$' "$WORK/flood")
  check "flood: every one of $n connections ended clean or with a reset ($clean clean, $reset reset)" \
    [ $((clean + reset)) = "$n" ]
  check "flood: the clean ones all reach the capture queue" wait_captured $((before + clean))
  local printed_took; printed_took=$(since "$t0")
  peak=$(sample_threads stop)
  local v; v=$(host_client verify "$OUT" "$FIRST" "$n" "$MAXSIZE" 2>/dev/null)
  printed=$(awk '{ print $2 }' <<<"$v")
  check "flood: every clean job printed once, byte for byte ($v)" \
    grep -q "^printed $clean missing $reset twice 0 bad 0$" <<<"$v"
  oks=$(lines " OK: \[127.0.0.1\] [0-9]* bytů na $CLASS$(printf '\r')\$")
  fails=$(lines " Chyba: \[127.0.0.1\] tisk na $CLASS")
  check "flood: an OK line for each printed job ($oks for $printed)" [ "$oks" = "$printed" ]
  check "flood: a failure line for each reset ($fails for $reset)" [ "$fails" = "$reset" ]
  # A job the scheduler turned away for a moment waits in the spool folder
  # with a line of its own, and prints later with its OK line.
  waits=$(lines " Čeká: \[127.0.0.1\] ")
  check "flood: no other line ($(in_sb cat "$LOG" | wc -l) lines, $waits of them waiting lines)" \
    [ "$(in_sb cat "$LOG" | wc -l)" = $((oks + fails + waits)) ]
  check "flood: the service ran throughout" [ "$(main_pid)" = "$PID" ]
  hwm=$(status_kib VmHWM)
  rate=$(awk -v n="$n" -v t="$took" 'BEGIN { printf "%.0f", n / t }')
  echo "# flood: $n jobs from $CLIENTS clients taken in $took s ($rate jobs/s), all printed after $printed_took s" \
       "($(awk -v n="$printed" -v t="$printed_took" 'BEGIN { printf "%.0f", n / t }') jobs/s into CUPS);" \
       "peak $peak threads, peak resident $(mib "$hwm") MiB"
  check "flood: peak threads $peak <= $THREAD_BOUND (at rest $IDLE_THREADS + 8)" [ "$peak" -le "$THREAD_BOUND" ]
  check "flood: peak resident $(mib "$hwm") MiB < 256 MiB" [ "$hwm" -lt $((256 * 1024)) ]
  FIRST=$((FIRST + n))
}

part_idle() {  # N
  local n=$1 t0 peak
  rm -f "$WORK/release"
  client hold "$PORT" "$n" "$WORK/release" 300 > "$WORK/held" &
  local holder=$!
  t0=$(now)
  wait_for "grep -q '^held' '$WORK/held'" 600
  check "idle: $n connections held open" grep -qx "held $n" "$WORK/held"
  echo "# idle: $n connections opened in $(since "$t0") s"
  check "idle: the service has them all" \
    wait_for "[ \$(in_sb ss -Htn state established '( sport = :$PORT )' | wc -l) -ge $n ]" 300
  sample_threads start
  local before; before=$(captured)
  client timed "$PORT" "$FIRST" 100 "$MAXSIZE" 10 > "$WORK/idle-jobs"
  check "idle: the 100 jobs beside them end clean" [ "$(grep -c ' clean ' "$WORK/idle-jobs")" = 100 ]
  check "idle: the 100 jobs reach the capture queue" wait_captured $((before + 100))
  peak=$(sample_threads stop)
  local after; after=$(host_client printed-after "$WORK/idle-jobs" "$OUT" "$MAXSIZE")
  echo "# idle: with $n connections open, $after (seconds from a client's close to its print);" \
       "peak $peak threads, $(mib "$(status_kib VmRSS)") MiB resident"
  check "idle: each job printed within 1 s of its client's close ($after)" grep -q ' late 0 missing 0$' <<<"$after"
  check "idle: peak threads $peak <= $THREAD_BOUND (at rest $IDLE_THREADS + 8)" [ "$peak" -le "$THREAD_BOUND" ]
  local l0; l0=$(in_sb cat "$LOG" | wc -l)
  touch "$WORK/release"; wait "$holder"
  check "idle: the service ends them as their clients close" \
    wait_for "[ \$(in_sb ss -Htn state established '( sport = :$PORT )' | wc -l) = 0 ]" 300
  check "idle: they end without a line, as they sent nothing" [ "$(in_sb cat "$LOG" | wc -l)" = "$l0" ]
  FIRST=$((FIRST + 100))
}

part_silent() {
  local r t
  r=$(client silent "$SILENT_PORT" 127.0.0.1 "$FIRST" "$MAXSIZE" 30)
  t=$(awk '{ print $4 }' <<<"$r")
  echo "# silent: timeout=5: $r"
  check "silent: the connection ends 5 s after the last byte ($t s)" awk -v t="$t" 'BEGIN { exit !(t >= 4.9 && t <= 8) }'
  check "silent: what arrived printed byte for byte" \
    wait_for "host_client verify '$OUT' $FIRST 1 $MAXSIZE 2>/dev/null | grep -q '^printed 1 missing 0'" 100
  check "silent: its line says it was cut" \
    wait_for "[ \$(lines ' OK: \[127.0.0.1\] $(host_client_bytes | wc -c) bytů na $CLASS přerušeno') = 1 ]" 50
  FIRST=$((FIRST + 1))
}
host_client_bytes() { /usr/bin/python3 -c "import sys; sys.path.insert(0, '$TESTS/service'); import jobclient; sys.stdout.buffer.write(jobclient.job_bytes($FIRST, $MAXSIZE))"; }

part_maxjob() {
  local fail0 r sent
  fail0=$(lines " Chyba: \[127.0.0.1\] tisk na $CLASS")
  r=$(client big "$PORT" $((2 << 30)) "$FIRST" "$MAXSIZE")
  sent=$(awk '{ print $2 }' <<<"$r")
  echo "# maxjob=100: the 2 GiB client $r"
  check "maxjob: the client sees the reset after the limit and long before 2 GiB ($sent bytes)" \
    awk -v s="$sent" -v r="$(awk '{ print $3 }' <<<"$r")" 'BEGIN { exit !(r == "reset" && s > 100 * 2^20 && s < 2^31) }'
  check "maxjob: its failure line" wait_for "[ \$(lines ' Chyba: \[127.0.0.1\] tisk na $CLASS') = $((fail0 + 1)) ]" 50
  check "maxjob: the job beside it ends clean" [ "$(awk '{ print $5 }' <<<"$r")" = clean ]
  check "maxjob: the job beside it prints, the large one does not" \
    wait_for "host_client verify '$OUT' $FIRST 1 $MAXSIZE 2>/dev/null | grep -q '^printed 1 missing 0 twice 0 bad 0$'" 100
  check "maxjob: nothing of it stays in the spool folder" \
    wait_for "[ -z \"\$(in_sb ls -A /var/spool/lintra | grep -v '^status-history')\" ]" 50
  FIRST=$((FIRST + 1))
}

part_refusals() {  # N
  local n=$1 l0 b0 t0 took r added own summed
  l0=$(in_sb cat "$LOG" | wc -l); b0=$(in_sb stat -c %s "$LOG")
  t0=$(now)
  r=$(client refused "$REFUSE_PORT" "$n")
  took=$(since "$t0")
  check "refusals: the service ended all $n ($r)" [ "$r" = "ended $n of $n" ]
  # The last sum is written at the latest when the service stops.
  in_sb systemctl stop lintrahost1
  in_sb tail -n +$((l0 + 1)) "$LOG" | tr -d '\r' > "$WORK/refusal-lines"
  added=$(wc -l < "$WORK/refusal-lines")
  own=$(grep -c " Chyba: \[127.0.0.1\] tisk na $CLASS\$" "$WORK/refusal-lines")
  summed=$(sed -n "s/.* Chyba: \[127.0.0.1\] \([0-9]*\) odmítnutých spojení na $CLASS\$/\1/p" "$WORK/refusal-lines" |
           awk '{ s += $1 } END { print s + 0 }')
  echo "# refusals: $n refused in $took s: lintra.log grew by $added lines," \
       "$(( $(in_sb stat -c %s "$LOG") - b0 )) bytes ($own lines of their own, $summed summed)"
  check "refusals: the lines account for all $n ($own + $summed)" [ $((own + summed)) = "$n" ]
  # The first few have lines of their own, then one line per second, the
  # last at the stop.
  local bound; bound=$(awk -v t="$took" 'BEGIN { printf "%d", 5 + t + 3 }')
  check "refusals: $added lines <= $bound (5 + one per second + 2)" [ "$added" -le "$bound" ]
  in_sb systemctl start lintrahost1
  PID=$(main_pid)
}

part_halfopen() {
  local t0 took
  # The client's own network namespace, joined to the sandbox's by a veth
  # pair with two documentation addresses.
  in_sb ip netns add lintra-client
  in_sb ip link add lintra-v0 type veth peer name lintra-v1 netns lintra-client
  in_sb ip addr add 192.0.2.1/24 dev lintra-v0
  in_sb ip link set lintra-v0 up
  in_sb ip netns exec lintra-client ip addr add 192.0.2.2/24 dev lintra-v1
  in_sb ip netns exec lintra-client ip link set lintra-v1 up
  in_sb ip netns exec lintra-client ip link set lo up
  check "half-open: the client's namespace reaches the service" \
    wait_for "in_sb ip netns exec lintra-client bash -c 'exec 3<>/dev/tcp/192.0.2.1/$PORT' 2>/dev/null" 50
  # (In a subshell of its own, which ends plainly once the client is ended.)
  (in_sb ip netns exec lintra-client /usr/bin/python3 "$TESTS/service/jobclient.py" \
     silent "$PORT" 192.0.2.1 "$FIRST" "$MAXSIZE" 200 > "$WORK/halfopen" || true) 2>/dev/null &
  local sender=$!
  HELPERS+=("$sender")
  local size; size=$(host_client_bytes | wc -c)
  # The service has received and read them all: nothing in its queue.
  check "half-open: the job's $size bytes are in before the cut" \
    wait_for "in_sb ss -Htni state established '( sport = :$PORT )' | tr '\n' ' ' | grep -q '^0 .*192.0.2.2.*bytes_received:$size '" 50
  sleep 0.5
  # The client's machine gone: none of its packets in or out any more.
  in_sb ip netns exec lintra-client nft -f - <<'NFT'
table inet lintra-cut {
  chain in { type filter hook input priority 0; policy drop; }
  chain out { type filter hook output priority 0; policy drop; }
}
NFT
  t0=$(now)
  # Its line comes once keepalive has given the peer up: 60 s of silence,
  # then 6 probes 10 s apart, none answered.
  local line=
  while [ -z "$line" ] && awk -v t="$(since "$t0")" 'BEGIN { exit !(t < 150) }'; do
    sleep 0.5
    line=$(in_sb grep -a '\[192.0.2.2\] ' "$LOG" | tr -d '\r')
  done
  took=$(since "$t0")
  echo "# half-open: its line $took s after the client's packets were dropped: ${line:-none}"
  # 120 s and a few for the line, far below the receive time-out (300 s),
  # the one other way the job could end.
  check "half-open: the job's line within keepalive's 60 s + 6 x 10 s ($took s)" \
    awk -v t="$took" -v l="$line" 'BEGIN { exit !(l != "" && t <= 130) }'
  check "half-open: it is the cut line" \
    grep -q " OK: \[192.0.2.2\] $size bytů na $CLASS přerušeno\$" <<<"$line"
  check "half-open: what arrived printed byte for byte" \
    wait_for "host_client verify '$OUT' $FIRST 1 $MAXSIZE 2>/dev/null | grep -q '^printed 1 missing 0 twice 0 bad 0$'" 100
  # The client, never told, waits on: the one process in its namespace.
  in_sb kill $(in_sb ip netns pids lintra-client)
  wait "$sender"
  FIRST=$((FIRST + 1))
}

for p in "${PARTS[@]}"; do
  case "$p" in
  flood=*) part_flood "${p#*=}" ;;
  idle=*) part_idle "${p#*=}" ;;
  silent) part_silent ;;
  maxjob) part_maxjob ;;
  refusals=*) part_refusals "${p#*=}" ;;
  halfopen) part_halfopen ;;
  *) nok "unknown part $p" ;;
  esac
done
end_checks
