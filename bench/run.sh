#!/bin/bash
# The benchmark suite: builds what it needs, runs every scenario a few times
# against its baseline in the same run, and prints a table of min / median /
# max for ours, the baseline and their ratio (taken run by run, ours and the
# baseline alternating, so a drift of the machine's speed hits both alike).
#
#   bash bench/run.sh [REPS]      REPS: runs per scenario and side (default 5)
#
# Environment: LINTRA_BENCH_BUILD (build folder, default build/bench),
# LINTRA_BENCH_E2E=0 skips the run into CUPS (needs root, cups-daemon and
# cups-client), LINTRA_BENCH_ONLY="big small polled ports many huge spilled safe e2e" runs only the
# named scenarios (default: all), LINTRA_BENCH_RESULTS the folder of the
# table and the plot (default bench/results). Everything runs on loopback;
# every server is started here and stopped by its pid; the scratch folder
# lives in the build folder and is removed at the end. Not part of the tests.
#
# Every figure is the whole job path's: from the client's connect to the end
# of the spool into a discarding spooler (ours), or to the end of the read
# (the sinks), timed by the server from a stamp the client puts at the start
# of each job (bench/pathtimes.h); jobs/s run from the first connect to the
# last job's end.
#
# The baselines: the holding and draining sinks (bench/sinks.h, the plain
# way: the system's accept queue, recv into 256 KiB, a std::vector), and
# p910nd from Debian's package, the small raw print server a user would pick
# instead, writing into /dev/null. It listens on 9100+N of every address, so
# it runs in a private network namespace of its own (with the same client
# entering that namespace); its package is installed here, not with the
# tests' dependencies.
set -uo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath -m "${LINTRA_BENCH_BUILD:-$SRC/build/bench}")
REPS=${1:-5}
E2E=${LINTRA_BENCH_E2E:-1}
ONLY=" ${LINTRA_BENCH_ONLY:-big small polled ports many huge spilled safe forward folder e2e} "
RESULTS=$(realpath -m "${LINTRA_BENCH_RESULTS:-$SRC/bench/results}")
want() { [[ $ONLY == *" $1 "* ]]; }
want e2e || E2E=0

log() { echo "# $*" >&2; }
# The spool folder's scenarios (spool_runs, spool_rows).
. "$SRC/bench/spool.sh"

# ---- install and build -----------------------------------------------------
if ! command -v p910nd >/dev/null; then
  log "installing p910nd (the baseline peer)"
  DEBIAN_FRONTEND=noninteractive apt-get install -y p910nd >/dev/null ||
    { echo "bench: cannot install p910nd" >&2; exit 1; }
fi
# Its lock folder, which the package's init script would make.
mkdir -p /var/lock/p910nd
for tool in unshare nsenter ip ss; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (util-linux, iproute2)" >&2; exit 1; }
done

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
# LINTRA_JOBS limits the parallel build on a shared machine, as in the tests.
cmake --build "$BUILD" ${LINTRA_JOBS:+-j "$LINTRA_JOBS"} --target lintra-load lintra-benchserver lintrahost >/dev/null ||
  { echo "bench: build failed" >&2; exit 1; }
LOAD=$BUILD/bench/lintra-load
SERVER=$BUILD/bench/lintra-benchserver
HOST=$BUILD/lintrahost/lintrahost

# 10,000 connections on each side need more descriptors than the usual 1024.
ulimit -n 16384 2>/dev/null || ulimit -n 8192 2>/dev/null || ulimit -n 4096

WORK=$(mktemp -d "$BUILD/bench-run.XXXXXX")
SHM=$(mktemp -d /dev/shm/lintra-bench.XXXXXX)
RES=$WORK/results
mkdir -p "$RES"
PIDS=()
CUPS_DIR=
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null; done
  [ -n "$CUPS_DIR" ] && bash "$SRC/tests/cups/cups-fixture.sh" stop "$CUPS_DIR" >/dev/null 2>&1
  [ -n "$SPILL_CG" ] && rmdir "$SPILL_CG" 2>/dev/null
  rm -rf "$SHM"
  [ "${LINTRA_BENCH_KEEP:-0}" = 1 ] && echo "bench: results kept in $WORK" >&2 || rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# forget PID: a process that has been reaped leaves the list.
forget() {
  local p keep=()
  for p in "${PIDS[@]}"; do [ "$p" = "$1" ] || keep+=("$p"); done
  PIDS=("${keep[@]}")
}

# server_port DIR [PORTS]: the port the server in DIR printed, waiting up to
# 5 s; with PORTS > 1, the list of all its ports ("ports A,B,...").
server_port() {
  local port= i
  for i in $(seq 1 250); do
    port=$(awk '/^port /{p=$2} /^ports /{p=$2} END{print p}' "$1/out")
    [ -n "$port" ] && { [ "${2:-1}" = 1 ] || grep -q '^ports ' "$1/out"; } && break
    sleep 0.02
  done
  echo "$port"
}

# ---- one run: a fresh server, one client run -------------------------------
# path_figures: the whole job path's figures of one run from the client's and
# the server's lines on standard input: from the client's first connect
# (start_ns) to the end of the server's last job (path_end_ns), the jobs and
# bytes the server took. Without server figures (p910nd, which writes as it
# reads and closes after its last write) the client's own figures stand.
path_figures() {
  awk '{ v[$1] = $2 }
    END {
      if (("path_end_ns" in v) && ("start_ns" in v) && v["path_end_ns"] > v["start_ns"]) {
        s = (v["path_end_ns"] - v["start_ns"]) / 1e9
        printf "path_seconds %.4f\npath_jobs_per_s %.1f\npath_mb_per_s %.1f\n", s, v["jobs"] / s, v["bytes"] / 1e6 / s
      } else if (!("path_end_ns" in v)) {
        printf "path_seconds %s\npath_jobs_per_s %s\npath_mb_per_s %s\n", v["seconds"], v["jobs_per_s"], v["mb_per_s"]
        printf "path_latency_p50_ms %s\npath_latency_p99_ms %s\npath_latency_max_ms %s\n",
          v["latency_p50_ms"], v["latency_p99_ms"], v["latency_max_ms"]
      }
    }'
}

# run_once NAME MODE CLIENT_ARGS...: appends the client's and the server's
# figures ("key value" lines) and the whole path's to $RES/NAME.MODE
# (NAME.$LABEL when LABEL is set), one block per run; SERVER_ARGS go to the
# server. MODE "one" is ours on one port, beside ours on the SERVER_PORTS
# ports (the client spreading its jobs over them).
# fresh_net: a network namespace of its own with loopback up, held by a
# sleeping process: NET_PID (to kill at the end) and NET (its namespace).
fresh_net() {
  unshare --net sleep 3600 &
  NET_PID=$!
  PIDS+=("$NET_PID")
  NET=/proc/$NET_PID/ns/net
  local i
  for i in $(seq 1 100); do [ "$(readlink "$NET")" != "$(readlink /proc/self/ns/net)" ] && break; sleep 0.01; done
  nsenter --net="$NET" ip link set lo up
  # The client's ports from the whole unprivileged range: a run's connections
  # then need not reuse a port whose last connection is still in TIME_WAIT.
  nsenter --net="$NET" sysctl -qw net.ipv4.ip_local_port_range="1024 65535" 2>/dev/null || true
}

# With FRESH_NET=1 the server and its client run in a network namespace of
# their own, as p910nd does: tens of thousands of short connections a run
# leave as many in TIME_WAIT, and in a shared namespace the runs after them
# meet a full TIME_WAIT table and reused ports (a SYN answered late costs a
# second's retransmission), whichever side's turn it is.
run_once() {
  local name=$1 mode=$2; shift 2
  [ "$mode" = p910nd ] && { run_p910nd "$name" "$@"; return; }
  local dir=$WORK/srv smode=$mode
  [ "$mode" = one ] && smode=ours
  rm -rf "$dir"; mkdir -p "$dir"; mkfifo "$dir/in"
  local in_net=() net_pid=
  if [ "${FRESH_NET:-}" = 1 ]; then
    fresh_net; net_pid=$NET_PID; in_net=(nsenter --net="$NET")
  fi
  # Jobs beyond the memory budget spill into this run's folder.
  TMPDIR=$dir "${in_net[@]}" ${SERVER_WRAP:-} "$SERVER" --mode "$smode" --ports "${SERVER_PORTS:-1}" --max-seconds 600 ${SERVER_ARGS:-} <"$dir/in" >"$dir/out" 2>"$dir/err" &
  local pid=$!
  PIDS+=("$pid")
  exec 7>"$dir/in"
  local port
  port=$(server_port "$dir" "${SERVER_PORTS:-1}")
  if [ -z "$port" ]; then
    exec 7>&-; kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    echo "bench: $mode server did not start: $(cat "$dir/err")" >&2; return 1
  fi
  # The status endpoint's run: polled 10 times a second while the load runs.
  local poller=
  : >"$dir/poll"
  if [ "$mode" = status ]; then
    "${in_net[@]}" /usr/bin/python3 "$SRC/bench/statuspoll.py" "$(awk '/^status_port /{print $2}' "$dir/out")" >"$dir/poll" &
    poller=$!
    PIDS+=("$poller")
  fi
  timeout 600 "${in_net[@]}" "$LOAD" --port "$port" "$@" >"$dir/client" 2>"$dir/client.err"
  if [ -n "$poller" ]; then kill -TERM "$poller"; wait "$poller"; forget "$poller"; fi
  exec 7>&-  # the server stops and reports
  wait "$pid"
  forget "$pid"
  if [ -n "$net_pid" ]; then kill "$net_pid" 2>/dev/null; wait "$net_pid" 2>/dev/null; forget "$net_pid"; fi
  grep -v '^\(ports\?\|status_port\) ' "$dir/out" >"$dir/server"
  { echo "run"; cat "$dir/client" "$dir/server" "$dir/poll" 2>/dev/null; cat "$dir/client" "$dir/server" | path_figures; } >>"$RES/$name.${LABEL:-$mode}"
}

# run_p910nd NAME CLIENT_ARGS...: the same as run_once for p910nd -f /dev/null
# in a fresh network namespace (port 9100), the client entering it.
run_p910nd() {
  local name=$1; shift
  local dir=$WORK/p910nd
  rm -rf "$dir"; mkdir -p "$dir"
  fresh_net
  local ns=$NET_PID net=$NET i
  nsenter --net="$net" p910nd -d -f /dev/null 0 >"$dir/out" 2>&1 &
  local pid=$!
  PIDS+=("$pid")
  for i in $(seq 1 250); do
    nsenter --net="$net" ss -Hltn 'sport = :9100' | grep -q . && break
    sleep 0.02
  done
  if ! nsenter --net="$net" ss -Hltn 'sport = :9100' | grep -q .; then
    echo "bench: p910nd did not start: $(cat "$dir/out")" >&2
    kill "$pid" "$ns" 2>/dev/null; wait "$pid" "$ns" 2>/dev/null; forget "$pid"; forget "$ns"
    return 1
  fi
  # A lost connection stalls the serial p910nd for good (it reads a connection
  # whose client is gone, without a time-out): the run ends after a minute
  # with what it did by then, the rest counted as unfinished.
  nsenter --net="$net" timeout 600 "$LOAD" --port 9100 "$@" --max-seconds 60 >"$dir/client" 2>"$dir/client.err"
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; forget "$pid"
  kill "$ns" 2>/dev/null; wait "$ns" 2>/dev/null; forget "$ns"
  { echo "run"; cat "$dir/client"; path_figures <"$dir/client"; } >>"$RES/$name.p910nd"
}

# values NAME MODE KEY: the figure of every run, one a line.
values() { awk -v k="$3" '$1==k{print $2}' "$RES/$1.$2" 2>/dev/null; }

# stats: min median max of the numbers on standard input.
stats() {
  sort -g | awk '{v[NR]=$1} END{ if(NR==0){print "- - -"; exit}
    m = (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2;
    printf "%.4g %.4g %.4g\n", v[1], m, v[NR] }'
}
# ratios A B: run-by-run quotient of two lists given as files.
ratios() { paste "$1" "$2" | awk '$2>0{print $1/$2}'; }

fmt3() { awk '{ if($1=="-") print "-"; else if(NF==1) print $1; else printf "%s / %s / %s", $1, $2, $3 }'; }

ROWS=$WORK/rows
# row SCENARIO FIGURE OURS_STATS BASE_STATS RATIO_STATS TARGET VERDICT
row() { printf '%s|%s|%s|%s|%s|%s|%s\n' "$@" >>"$ROWS"; }

# verdict_ratio STATS OP LIMIT: judged on the median ratio.
judge() { awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN{
  ok = (op==">=") ? (v>=l) : (op=="<") ? (v<l) : (op=="<=") ? (v<=l) : (v==l);
  print ok ? "met" : "MISSED" }'; }
median_of() { echo "$1" | awk '{print $2}'; }

# ---- scenarios -------------------------------------------------------------
# Each scenario is two functions: scenario_NAME runs it ($REPS runs a side,
# ours and its baselines alternating), table_NAME adds its rows to the table.
# A new scenario is a pair of such functions and its name in SCENARIOS.
GIB=1073741824
SMALL_JOBS=20000

scenario_big() {
  log "1 GiB job: ours / holding sink / drain sink / p910nd, $REPS runs each"
  local r m
  for r in $(seq 1 "$REPS"); do
    for m in ours hold drain p910nd; do run_once big $m --jobs 1 --size 1G || return 1; done
  done
}
table_big() {
  ratio_row "1 GiB job" big path_mb_per_s drain "MB/s vs drain sink" ">=" 0.5
  ratio_row "1 GiB job" big path_mb_per_s p910nd "MB/s vs p910nd" ">=" 1.3
  ratio_row "1 GiB job" big path_mb_per_s hold "MB/s vs holding sink" info -
  values big ours peak_rss_kib | awk '{print $1/1024}' >"$T/rss.ours"
  values big hold peak_rss_kib | awk '{print $1/1024}' >"$T/rss.hold"
  local limit o h rr
  limit=$(awk -v j="$GIB" 'BEGIN{printf "%.1f", 1.05*j/1048576}')
  o=$(stats <"$T/rss.ours"); h=$(stats <"$T/rss.hold")
  rr=$(ratios "$T/rss.ours" "$T/rss.hold" | stats)
  row "1 GiB job" "peak RSS MiB vs holding sink" "$o" "$h" "$rr" "ours <= $limit MiB" \
    "$(judge "$(echo "$o" | awk '{print $3}')" '<=' "$limit")"
}

scenario_small() {
  log "$SMALL_JOBS jobs of 10 KiB from 32 clients: ours / holding sink / p910nd, $REPS runs each"
  local r m
  for r in $(seq 1 "$REPS"); do
    for m in ours hold p910nd; do FRESH_NET=1 run_once small $m --jobs "$SMALL_JOBS" --size 10K --clients 32 || return 1; done
  done
}
table_small() {
  local sc="$SMALL_JOBS x 10 KiB, 32 clients"
  ratio_row "$sc" small path_jobs_per_s hold "jobs/s vs holding sink" ">=" 2
  ratio_row "$sc" small path_jobs_per_s p910nd "jobs/s vs p910nd" ">=" 4
  limit_row "$sc" small path_latency_p50_ms hold "latency p50 ms (vs holding sink)" "<=" 0.2
  limit_row "$sc" small path_latency_p99_ms hold "latency p99 ms (vs holding sink)" "<=" 5
  limit_row "$sc" small path_latency_max_ms hold "slowest job ms (vs holding sink)" "<" 100
  limit_row "$sc" small path_latency_p99_ms p910nd "latency p99 ms (vs p910nd)" "<=" 5
  limit_row "$sc" small connect_failures hold "connect failures (vs holding sink)" "==" 0
  limit_row "$sc" small unfinished p910nd "unfinished jobs (vs p910nd, stalled)" "==" 0
}

# Ours with the status endpoint fed by every job and polled 10 times a second
# (bench/statuspoll.py) against ours without it; long enough for some hundred
# polls a run.
POLLED_JOBS=60000
scenario_polled() {
  log "$POLLED_JOBS jobs of 10 KiB from 32 clients: ours / ours with the status page polled 10 times a second, $REPS runs each"
  local r m
  for r in $(seq 1 "$REPS"); do
    for m in ours status; do FRESH_NET=1 run_once polled $m --jobs "$POLLED_JOBS" --size 10K --clients 32 || return 1; done
  done
}
table_polled() {
  local sc="$POLLED_JOBS x 10 KiB, 32 clients, status page polled 10/s" r
  values polled status path_jobs_per_s >"$T/polled.with"; values polled ours path_jobs_per_s >"$T/polled.without"
  r=$(ratios "$T/polled.with" "$T/polled.without" | stats)
  row "$sc" "jobs/s polled vs not polled" "$(stats <"$T/polled.with")" "$(stats <"$T/polled.without")" "$r" \
    "ratio >= 0.95" "$(judge "$(median_of "$r")" '>=' 0.95)"
  plot_row "$sc" "jobs/s polled vs not polled" ">=" 0.95 "$T/polled.with" "$T/polled.without"
  row "$sc" "polls answered / failed (per run)" "$(values polled status polls_ok | stats)" \
    "$(values polled status poll_failures | stats)" "-" "(information)" "-"
}

scenario_ports() {
  log "2000 jobs of 10 KiB from 32 clients spread over 16 ports / on one port: ours, $REPS runs each"
  local r
  for r in $(seq 1 "$REPS"); do
    SERVER_PORTS=16 run_once ports ours --jobs 2000 --size 10K --clients 32 || return 1
    run_once ports one --jobs 2000 --size 10K --clients 32 || return 1
  done
}
table_ports() {
  local sc="2000 x 10 KiB, 32 clients, 16 ports"
  ratio_row "$sc" ports path_jobs_per_s one "jobs/s vs one port" ">=" 0.9
  limit_row "$sc" ports connect_failures one "connect failures (vs one port)" "==" 0
}

scenario_many() {
  log "1000 concurrent connections x 64 KiB (all connect at once; at most 32 connects under way) and 10,000 x 10 KiB at once: ours / holding sink, $REPS runs each"
  local r
  for r in $(seq 1 "$REPS"); do
    run_once many10k ours --jobs 10000 --size 10K --clients 10000 --together || return 1
    run_once many10k hold --jobs 10000 --size 10K --clients 10000 --together || return 1
    run_once many ours --jobs 1000 --size 64K --clients 1000 --together || return 1
    run_once many hold --jobs 1000 --size 64K --clients 1000 --together || return 1
    run_once paced ours --jobs 1000 --size 64K --clients 1000 --together --connect-concurrency 32 || return 1
    run_once paced hold --jobs 1000 --size 64K --clients 1000 --together --connect-concurrency 32 || return 1
  done
}
# Delivered = jobs the server took whole (its own count, and every byte of
# them), with no connect or send failure seen by the client.
# many_rows NAME LABEL [JOBS SIZE_KIB]: 1000 x 64 KiB unless given.
many_rows() {
  local name=$1 label=$2 jobs=${3:-1000} kib=${4:-64} m o h allok
  for m in ours hold; do
    awk -v jobs="$jobs" -v bytes=$((jobs * kib * 1024)) '/^run/{if(n++)print ok; ok=1}
      ($1=="connect_failures"||$1=="send_failures")&&$2!=0{ok=0}
      $1=="jobs"&&$2!=jobs{ok=0} $1=="bytes"&&$2!=bytes{ok=0}
      END{if(n)print ok}' "$RES/$name.$m" >"$T/$name.ok.$m"
    values "$name" $m jobs >"$T/$name.$m"
  done
  o=$(stats <"$T/$name.ours"); h=$(stats <"$T/$name.hold")
  allok=$(awk '$1!=1{bad=1} END{print bad ? 0 : 1}' "$T/$name.ok.ours")
  row "$jobs concurrent x $kib KiB, $label" "jobs delivered whole" "$o" "$h" "-" "$jobs in every run, none refused" \
    "$([ "$allok" = 1 ] && echo met || echo MISSED)"
  values "$name" ours path_latency_max_ms >"$T/$name.max.ours"; values "$name" hold path_latency_max_ms >"$T/$name.max.hold"
  o=$(stats <"$T/$name.max.ours"); h=$(stats <"$T/$name.max.hold")
  row "$jobs concurrent x $kib KiB, $label" "slowest job ms" "$o" "$h" "$(ratios "$T/$name.max.ours" "$T/$name.max.hold" | stats)" "(information)" "-"
}
table_many() {
  many_rows many "connects at once"
  many_rows paced "32 connects at a time"
  many_rows many10k "connects at once" 10000 10
}

# One job larger than the memory budget (a quarter of this machine's memory
# or cgroup limit): the rest goes to a temporary file. Ours only: the holding
# sink would take 8 GiB of memory.
scenario_huge() {
  log "8 GiB job: ours (memory budget, then a temporary file), 1 run"
  run_once huge ours --jobs 1 --size 8G
}
table_huge() {
  local whole budget peak mbs
  whole=$(awk '$1=="jobs"{j=$2} $1=="bytes"{b=$2} $1=="jobs_ok"{k=$2} END{print (j==1 && k==1 && b==8589934592) ? 1 : 0}' "$RES/huge.ours")
  budget=$(values huge ours budget_bytes | awk '{printf "%.1f", $1/1048576}')
  peak=$(values huge ours peak_rss_kib | awk '{printf "%.1f", $1/1024}')
  mbs=$(values huge ours path_mb_per_s)
  row "8 GiB job (budget $budget MiB)" "printed whole" "$whole" "-" "-" "1" "$([ "$whole" = 1 ] && echo met || echo MISSED)"
  row "8 GiB job (budget $budget MiB)" "peak RSS MiB" "$peak" "-" "-" "<= budget + 64 MiB" \
    "$(judge "$peak" '<=' "$(awk -v b="$budget" 'BEGIN{print b + 64}')")"
  row "8 GiB job (budget $budget MiB)" "MB/s" "$mbs" "-" "-" "(information)" "-"
}

# One job four times the memory of a 2 GiB memory cgroup that the server runs
# in (a budget of 512 MiB, the rest spilled into the run's folder on the
# build's disk, the cgroup's page cache included in its limit), against dd
# writing as many bytes into the same folder from the same cgroup: the spill
# path's writes and read-back against the disk's plain write speed there.
SPILL_CG=
# (v2 where the machine has it, v1 otherwise, as tests/reliability/cgroup_memory.sh)
spill_cgroup() {
  [ "$(id -u)" = 0 ] || return 1
  if [ -f /sys/fs/cgroup/cgroup.controllers ]; then
    grep -qw memory /sys/fs/cgroup/cgroup.controllers || return 1
    echo +memory >/sys/fs/cgroup/cgroup.subtree_control 2>/dev/null
    SPILL_CG=/sys/fs/cgroup/lintra-bench-$$
    mkdir -p "$SPILL_CG" && echo $((2 * GIB)) >"$SPILL_CG/memory.max" || return 1
    echo 0 >"$SPILL_CG/memory.swap.max" 2>/dev/null
  elif [ -d /sys/fs/cgroup/memory ]; then
    SPILL_CG=/sys/fs/cgroup/memory/lintra-bench-$$
    mkdir -p "$SPILL_CG" && echo $((2 * GIB)) >"$SPILL_CG/memory.limit_in_bytes" || return 1
  else
    return 1
  fi
}
# in_spill_cgroup COMMAND...: runs the command inside that cgroup.
in_spill_cgroup() { echo "$BASHPID" >"$SPILL_CG/cgroup.procs" && exec "$@"; }
# dd_once NAME: dd's MB/s for 8 GiB into the folder ours spills into.
dd_once() {
  local dir=$WORK/srv
  rm -rf "$dir"; mkdir -p "$dir"; sync
  (in_spill_cgroup dd if=/dev/zero of="$dir/dd.bin" bs=1M count=8192) 2>"$dir/dd.err"
  rm -f "$dir/dd.bin"
  awk '/copied/ { for (i = 2; i <= NF; i++) if ($i == "s,") s = $(i-1); b = $1 }
    END { if (s > 0) printf "run\npath_mb_per_s %.1f\n", b / 1e6 / s }' "$dir/dd.err" >>"$RES/$1.dd"
}
scenario_spilled() {
  log "8 GiB job in a 2 GiB memory cgroup: ours (512 MiB budget, the rest spilled) / dd into the same folder, $REPS runs each"
  spill_cgroup || { log "no memory cgroup here (or not root): spilled skipped"; return 0; }
  local i
  for i in $(seq 1 "$REPS"); do
    sync
    SERVER_WRAP=in_spill_cgroup run_once spilled ours --jobs 1 --size 8G || return 1
    dd_once spilled
  done
}
table_spilled() {
  [ -f "$RES/spilled.ours" ] || return 0
  local sc="8 GiB job spilled in a 2 GiB memory cgroup" whole
  whole=$(awk '$1=="jobs"{j+=$2} $1=="bytes"{b+=$2} $1=="run"{r++} END{print (j==r && b==r*8589934592) ? 1 : 0}' "$RES/spilled.ours")
  row "$sc" "printed whole, every run" "$whole" "-" "-" "1" "$([ "$whole" = 1 ] && echo met || echo MISSED)"
  ratio_row "$sc" spilled path_mb_per_s dd "MB/s vs dd into the same folder" ">=" 0.85
  local budget peak
  budget=$(values spilled ours budget_bytes | head -1 | awk '{printf "%.1f", $1/1048576}')
  values spilled ours peak_rss_kib | awk '{print $1/1024}' >"$T/rss.spilled"
  peak=$(stats <"$T/rss.spilled")
  row "$sc" "peak RSS MiB (budget $budget MiB)" "$peak" "-" "-" "ours <= budget + 64 MiB" \
    "$(judge "$(echo "$peak" | awk '{print $3}')" '<=' "$(awk -v b="$budget" 'BEGIN{print b + 64}')")"
}

# ---- end to end into CUPS ---------------------------------------------------
# The spool folder: with the spooler answering and with it away.
scenario_safe() { spool_runs; }
table_safe() { spool_rows; }

scenario_e2e() {
  log "500 MB job into a private CUPS capture queue: lintrahost / lp -o raw, $REPS runs each"
  local size=500000000 file=$WORK/job500.bin
  CUPS_DIR=$WORK/cups
  bash "$SRC/tests/cups/cups-fixture.sh" start "$CUPS_DIR" >/dev/null || { CUPS_DIR=; return 1; }
  export CUPS_SERVER=$CUPS_DIR/run/cups.sock
  local out=$CUPS_DIR/out/lintra-raw
  head -c "$size" /dev/urandom >"$file"

  # The service program in its deployment layout, the settings one level up,
  # run under a notification socket of our own (as systemd would run it).
  local app=$WORK/app port
  mkdir -p "$app/lintrahost"
  cp "$HOST" "$app/lintrahost/lintrahost"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  # The status page on a port of its own choice, its history in the run's spool folder.
  printf '\xEF\xBB\xBF[setup]\r\nrawport=%s\r\nprinter=lintra-raw\r\nstatus=127.0.0.1:0\r\nspool=%s\r\n' "$port" "$WORK/spool" >"$app/lintra.ini"
  local notify=$WORK/notify.sock
  python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1]); s.settimeout(1)
end = time.time() + 900
with open(sys.argv[2], "a") as log:
    while time.time() < end:
        try:
            log.write(s.recv(4096).decode() + "\n"); log.flush()
        except socket.timeout:
            pass
' "$notify" "$WORK/notify.log" &
  local npid=$!
  PIDS+=("$npid")
  local i
  for i in $(seq 1 100); do [ -S "$notify" ] && break; sleep 0.05; done
  mkdir -p "$WORK/state"
  STATE_DIRECTORY=$WORK/state NOTIFY_SOCKET=$notify "$app/lintrahost/lintrahost" >"$WORK/host.out" 2>&1 &
  local hpid=$!
  PIDS+=("$hpid")
  for i in $(seq 1 200); do grep -q 'READY=1' "$WORK/notify.log" 2>/dev/null && break; sleep 0.05; done
  grep -q 'READY=1' "$WORK/notify.log" 2>/dev/null || { echo "bench: lintrahost did not get ready" >&2; return 1; }

  # one_job KIND: sends the file (ours: our client to lintrahost; lp: lp -o
  # raw) and prints the seconds until the capture queue holds the whole job.
  one_job() {
    local t0 t1 f
    rm -f "$out"/*.prn
    t0=$(date +%s.%N)
    if [ "$1" = ours ]; then
      "$LOAD" --port "$port" --file "$file" >/dev/null || return 1
    else
      lp -d lintra-raw -o raw "$file" >/dev/null || return 1
    fi
    for i in $(seq 1 30000); do
      f=$(compgen -G "$out/*.prn" | head -1)
      [ -n "$f" ] && break
      sleep 0.01
    done
    t1=$(date +%s.%N)
    [ -n "$f" ] && [ "$(stat -c %s "$f")" = "$size" ] || { echo "bench: $1 job did not arrive whole" >&2; return 1; }
    awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.4f\n", b-a}'
  }
  local r s
  for r in $(seq 1 "$REPS"); do
    for kind in ours lp; do
      s=$(one_job $kind) || return 1
      echo "$s" | awk -v n="$size" '{printf "mb_per_s %.1f\n", n/1e6/$1}' >>"$RES/e2e.$kind"
    done
  done
  cmp -s "$file" "$(compgen -G "$out/*.prn" | head -1)" || { echo "bench: the last job differs from the file" >&2; return 1; }
  kill -TERM "$hpid"; wait "$hpid" 2>/dev/null; forget "$hpid"
  kill "$npid" 2>/dev/null; wait "$npid" 2>/dev/null; forget "$npid"
  grep -c ' OK: ' "$app/lintrahost/lintra.log" >"$RES/e2e.oklines"
  rm -f "$out"/*.prn "$file"
  bash "$SRC/tests/cups/cups-fixture.sh" stop "$CUPS_DIR" >/dev/null
  CUPS_DIR=
  unset CUPS_SERVER
}
table_e2e() {
  local o h re
  values e2e ours mb_per_s >"$T/e2e.ours"; values e2e lp mb_per_s >"$T/e2e.lp"
  o=$(stats <"$T/e2e.ours"); h=$(stats <"$T/e2e.lp"); re=$(ratios "$T/e2e.ours" "$T/e2e.lp" | stats)
  row "500 MB into CUPS (lintrahost vs lp -o raw)" "MB/s" "$o" "$h" "$re" "ratio >= 1.0" "$(judge "$(median_of "$re")" '>=' 1.0)"
  plot_row "500 MB into CUPS (lintrahost vs lp -o raw)" "MB/s" ">=" 1.0 "$T/e2e.ours" "$T/e2e.lp"
}

# One 1 GiB job through ours to socket:// of a drain sink (the figure: ours'
# forwarding rate, the job's bytes over the time from its document's start
# to its end), then the same job sent straight to a drain sink by the load
# client.
run_forward() {
  local dir=$WORK/sink port pid
  rm -rf "$dir"; mkdir -p "$dir"; mkfifo "$dir/in"
  "$SERVER" --mode drain --max-seconds 600 <"$dir/in" >"$dir/out" 2>"$dir/err" &
  pid=$!
  PIDS+=("$pid")
  exec 8>"$dir/in"
  port=$(server_port "$dir")
  [ -n "$port" ] || { echo "bench: the sink did not start: $(cat "$dir/err")" >&2; return 1; }
  SERVER_ARGS="--printer socket://127.0.0.1:$port" run_once forward ours --jobs 1 --size 1G || return 1
  exec 8>&-; wait "$pid"; forget "$pid"
  grep -q '^bytes 1073741824$' "$dir/out" || { echo "bench: the sink did not get the whole job" >&2; return 1; }
  run_once forward drain --jobs 1 --size 1G
}
scenario_forward() {
  log "1 GiB job forwarded to socket:// of a drain sink / sent straight to it, $REPS runs each"
  local r
  for r in $(seq 1 "$REPS"); do run_forward || return 1; done
}
table_forward() {
  local o b rf sc="1 GiB job to socket:// (vs sent straight)"
  values forward ours spool_bytes >"$T/fwd.bytes"; values forward ours spool_seconds >"$T/fwd.seconds"
  paste "$T/fwd.bytes" "$T/fwd.seconds" | awk '$2>0{printf "%.1f\n", $1/1e6/$2}' >"$T/fwd.ours"
  values forward drain mb_per_s >"$T/fwd.direct"
  o=$(stats <"$T/fwd.ours"); b=$(stats <"$T/fwd.direct"); rf=$(ratios "$T/fwd.ours" "$T/fwd.direct" | stats)
  row "$sc" "MB/s" "$o" "$b" "$rf" "ratio >= 0.8" "$(judge "$(median_of "$rf")" '>=' 0.8)"
  plot_row "$sc" "MB/s" ">=" 0.8 "$T/fwd.ours" "$T/fwd.direct"
}

# 2000 jobs of 10 KiB through ours into a folder target on the build's disk
# (every job flushed to it), into one on a memory file system (/dev/shm: the
# flush costs nothing, what is left is the target's own work), then into the
# discarding spooler; jobs logged per second on the server.
scenario_folder() {
  log "2000 jobs of 10 KiB from 32 clients into a folder target / the discarding spooler, $REPS runs each"
  local r label jobs
  for r in $(seq 1 "$REPS"); do
    for label in disk memory; do
      if [ $label = disk ]; then jobs=$WORK/folder-target; else jobs=$SHM/folder-target; fi
      rm -rf "$jobs"; mkdir -p "$jobs"
      FRESH_NET=1 LABEL=$label SERVER_ARGS="--printer file:$jobs" run_once folder ours --jobs 2000 --size 10K --clients 32 || return 1
      [ "$(find "$jobs" -name '*.prn' -size 10k | wc -l)" = 2000 ] || { echo "bench: the folder does not hold the 2000 jobs" >&2; return 1; }
      rm -rf "$jobs"
    done
    FRESH_NET=1 LABEL=discard run_once folder ours --jobs 2000 --size 10K --clients 32 || return 1
  done
}
table_folder() {
  local b o rf label sc
  values folder discard server_jobs_per_s >"$T/folder.discard"
  b=$(stats <"$T/folder.discard")
  for label in memory disk; do
    values folder $label server_jobs_per_s >"$T/folder.$label"
    o=$(stats <"$T/folder.$label"); rf=$(ratios "$T/folder.$label" "$T/folder.discard" | stats)
    if [ $label = memory ]; then
      sc="2000 x 10 KiB into a folder in /dev/shm (vs discarding spooler)"
      row "$sc" "jobs/s" "$o" "$b" "$rf" "ratio >= 0.5" "$(judge "$(median_of "$rf")" '>=' 0.5)"
      plot_row "$sc" "jobs/s" ">=" 0.5 "$T/folder.$label" "$T/folder.discard"
    else
      row "2000 x 10 KiB into a folder on the disk, each flushed (vs discarding spooler)" "jobs/s" "$o" "$b" "$rf" "(information)" "-"
    fi
  done
}

SCENARIOS="big small polled ports many huge spilled safe forward folder e2e"
# Every scenario starts from a machine in the same state: the page cache the
# one before filled (the 8 GiB jobs' files, dd's output) is written out and
# dropped, so its reclaim is not charged to the next scenario's memory.
settle() {
  sync
  [ -w /proc/sys/vm/drop_caches ] && echo 3 > /proc/sys/vm/drop_caches
  return 0
}
for sc in $SCENARIOS; do
  want "$sc" || continue
  [ "$sc" = e2e ] && [ "$E2E" != 1 ] && continue
  settle
  "scenario_$sc" || exit 1
done

# ---- the table and the plot ---------------------------------------------------
T=$WORK/t
mkdir -p "$T"
: >"$ROWS"
PLOT=$WORK/ratios.tsv
: >"$PLOT"

# plot_row SCENARIO FIGURE OP LIMIT OURS_FILE BASE_FILE: the run-by-run
# ratios of one row for the plot.
plot_row() {
  printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$(ratios "$5" "$6" | paste -sd ' ')" >>"$PLOT"
}

# ratio_row SCENARIO NAME KEY BASE LABEL OP LIMIT: ours against a baseline,
# judged on the median of the run-by-run ratios (OP "info": not judged).
ratio_row() {
  local sc=$1 name=$2 key=$3 base=$4 label=$5 op=$6 lim=$7 o b r
  values "$name" ours "$key" >"$T/$name.$key.ours"; values "$name" "$base" "$key" >"$T/$name.$key.$base"
  o=$(stats <"$T/$name.$key.ours"); b=$(stats <"$T/$name.$key.$base")
  r=$(ratios "$T/$name.$key.ours" "$T/$name.$key.$base" | stats)
  plot_row "$sc" "$label" "$op" "$lim" "$T/$name.$key.ours" "$T/$name.$key.$base"
  if [ "$op" = info ]; then
    row "$sc" "$label" "$o" "$b" "$r" "(information)" "-"
  else
    row "$sc" "$label" "$o" "$b" "$r" "ratio $op $lim" "$(judge "$(median_of "$r")" "$op" "$lim")"
  fi
}
# limit_row SCENARIO NAME KEY BASE LABEL OP LIMIT: ours' worst run against a
# limit, the baseline beside it.
limit_row() {
  local sc=$1 name=$2 key=$3 base=$4 label=$5 op=$6 lim=$7 o b worst
  values "$name" ours "$key" >"$T/$name.$key.ours"; values "$name" "$base" "$key" >"$T/$name.$key.$base"
  o=$(stats <"$T/$name.$key.ours"); b=$(stats <"$T/$name.$key.$base")
  if [ "$op" = ">=" ]; then worst=$(echo "$o" | awk '{print $1}'); else worst=$(echo "$o" | awk '{print $3}'); fi
  row "$sc" "$label" "$o" "$b" "-" "ours $op $lim" "$(judge "$worst" "$op" "$lim")"
}

for sc in $SCENARIOS; do
  want "$sc" || continue
  [ "$sc" = e2e ] && [ "$E2E" != 1 ] && continue
  "table_$sc"
done

mkdir -p "$RESULTS"
{
  echo "lintra benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $REPS runs per side; each cell: min / median / max;"
  echo "ratio = ours / baseline, run by run; times of the whole job path (ours: to the end of the spool)"
  {
    echo "scenario|figure|ours|baseline|ratio|target|verdict (median ratio; worst run for limits)"
    while IFS='|' read -r sc fig o b r t v; do
      printf '%s|%s|%s|%s|%s|%s|%s\n' "$sc" "$fig" "$(echo "$o" | fmt3)" "$(echo "$b" | fmt3)" \
        "$( [ "$r" = - ] && echo - || echo "$r" | fmt3)" "$t" "$v"
    done <"$ROWS"
  } | column -t -s '|'
  echo "baselines: the holding sink (recv into 256 KiB, appended to a std::vector) and the drain sink (recv into"
  echo "256 KiB, forgotten), both listening with the system's accept queue; p910nd -d -f /dev/null from Debian in a"
  echo "network namespace of its own, the same client; the CUPS row against lp -o raw of the same file into the same queue"
} | tee "$RESULTS/table.txt"
cp "$PLOT" "$RESULTS/ratios.tsv"
/usr/bin/python3 "$SRC/bench/plot-ratios.py" "$RESULTS/ratios.tsv" "$RESULTS/ratios.svg" "$REPS" ||
  echo "bench: the plot could not be made" >&2
echo "bench: table and plot in $RESULTS (table.txt, ratios.tsv, ratios.svg)" >&2
