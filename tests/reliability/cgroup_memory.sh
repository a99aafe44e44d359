#!/bin/bash
# The memory case as a user meets it: the real lintrahost in a memory cgroup
# of 512 MiB (cgroup v2 where the machine has it, v1 otherwise) receives a
# 2 GB job and 40 small jobs beside it and prints them into a private CUPS
# scheduler. Every job must arrive byte for byte in the capture queue, the
# kernel's oom_kill count must stay 0, and lintrahost's peak resident size
# must stay within what the program needs by design (see "The bound" below).
#
#   cgroup_memory.sh LINTRAHOST WORK_DIR [JOB_BYTES]
# Needs root, a memory cgroup controller, cups-daemon, cups-client and
# python3; skipped (exit code 77) without them.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"
HOST=$(realpath "${1:?lintrahost}"); WORK=$(realpath -m "${2:?work folder}"); BIG=${3:-2000000000}
SRC=$(cd "$(dirname "$0")/../.." && pwd)
LIMIT=$((512 * 1024 * 1024))
BUDGET=$((LIMIT / 4))
SMALL=40
# The bound. The peak resident size is the sum of three parts, none of them a
# guess about the machine:
# - the program itself, ready and idle (code, libraries, the listener's
#   threads, the allocator's first arena): measured below once lintrahost has
#   said READY=1 and before the first job;
# - the budget: all large blocks of all jobs together (the blocks that the
#   prefetchers make ready ahead and the idle blocks kept for the next job
#   are taken from it too);
# - what every open connection holds beside the budget, by design: its first
#   block (JobBuffer::kFirstBlockSize, 64 KiB, given whatever the budget
#   says), the staging buffer of a job that goes on in a file
#   (JobBuffer::kStageSize, 1 MiB, charged even when the budget is spent),
#   the buffer that file is read back through for the spooler
#   (JobBuffer::kReadBackSize, 1 MiB), libcups's two 32 KiB
#   buffers of its connection to the scheduler, and the touched part of the
#   worker thread's stack and its allocator arena (128 KiB at most).
#   At most every job of the test is open at once: SMALL + 1 connections.
# More cores or more load change how many of them are open at once, never
# more than that; so the bound holds on any machine, and a budget that is not
# kept (blocks beyond it, or prefetched blocks kept after a spill) is seen at
# once, as it costs whole 2 MiB blocks.
PER_CONNECTION=$(( (64 + 1024 + 1024 + 2 * 32 + 128) * 1024 ))
CONNECTIONS=$((SMALL + 1))

skip() { echo "SKIPPED: $*"; exit 77; }

[ "$(id -u)" = 0 ] || skip "needs root for a cgroup"
if [ -f /sys/fs/cgroup/cgroup.controllers ]; then
  grep -qw memory /sys/fs/cgroup/cgroup.controllers || skip "cgroup v2 without the memory controller"
  CG=/sys/fs/cgroup/lintra-memory-$$
  echo +memory >/sys/fs/cgroup/cgroup.subtree_control 2>/dev/null
  mkdir "$CG" || skip "cannot make a cgroup"
  echo "$LIMIT" >"$CG/memory.max" || skip "cannot set memory.max"
  echo 0 >"$CG/memory.swap.max" 2>/dev/null
  oom_kills() { awk '$1=="oom_kill"{print $2}' "$CG/memory.events"; }
  VERSION=2
elif [ -d /sys/fs/cgroup/memory ]; then
  CG=/sys/fs/cgroup/memory/lintra-memory-$$
  mkdir "$CG" || skip "cannot make a cgroup"
  echo "$LIMIT" >"$CG/memory.limit_in_bytes" || skip "cannot set memory.limit_in_bytes"
  oom_kills() { awk '$1=="oom_kill"{print $2}' "$CG/memory.oom_control"; }
  VERSION=1
else
  skip "no memory cgroup"
fi

CUPS=$WORK/cups
APP=$WORK/app
HPID= NPID=
cleanup() {
  [ -n "$HPID" ] && kill -TERM "$HPID" 2>/dev/null && wait "$HPID" 2>/dev/null
  [ -n "$NPID" ] && kill "$NPID" 2>/dev/null && wait "$NPID" 2>/dev/null
  bash "$SRC/tests/cups/cups-fixture.sh" stop "$CUPS" >/dev/null 2>&1
  rmdir "$CG" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
rm -rf "$WORK"; mkdir -p "$WORK/jobs" "$APP/lintrahost" "$WORK/tmp"
bash "$SRC/tests/cups/cups-fixture.sh" start "$CUPS" >/dev/null || { echo "not ok - the scheduler did not start"; exit 1; }
export CUPS_SERVER=$CUPS/run/cups.sock
OUT=$CUPS/out/lintra-raw

# The service program in its deployment layout, run under a notification
# socket of our own as systemd would run it, inside the cgroup; its spill
# files go to its spool folder in this run's folder (on disk, as
# /var/spool/lintra is on a standard Debian system).
cp "$HOST" "$APP/lintrahost/lintrahost"
PORT=$(free_port)
# The status page on a port of its own choice, its history in the spool folder.
printf '\xEF\xBB\xBF[setup]\r\nrawport=%s\r\nprinter=lintra-raw\r\nstatus=127.0.0.1:0\r\nspool=%s\r\n' "$PORT" "$WORK/spool" >"$APP/lintra.ini"
python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1]); s.settimeout(1)
with open(sys.argv[2], "a") as log:
    while True:
        try:
            log.write(s.recv(4096).decode() + "\n"); log.flush()
        except socket.timeout:
            pass
' "$WORK/notify.sock" "$WORK/notify.log" &
NPID=$!
for _ in $(seq 1 100); do [ -S "$WORK/notify.sock" ] && break; sleep 0.05; done
NOTIFY_SOCKET=$WORK/notify.sock TMPDIR=$WORK/tmp STATE_DIRECTORY=$WORK/tmp \
  sh -c 'echo $$ >"$1/cgroup.procs" && exec "$2"' sh "$CG" "$APP/lintrahost/lintrahost" >"$WORK/host.out" 2>&1 &
HPID=$!
for _ in $(seq 1 200); do grep -q 'READY=1' "$WORK/notify.log" 2>/dev/null && break; sleep 0.05; done
check "lintrahost is ready inside the cgroup v$VERSION of 512 MiB" grep -q 'READY=1' "$WORK/notify.log"
check "lintrahost runs in the cgroup" grep -qx "$HPID" "$CG/cgroup.procs"
# The program's own size, ready and idle (its listener's threads and its
# libraries are all there once it has said it is ready).
sleep 0.5
IDLE=$(awk '/^VmRSS:/{print $2 * 1024}' "/proc/$HPID/status" 2>/dev/null)
check "lintrahost's idle resident size is known (${IDLE:-?} bytes)" test -n "$IDLE"
IDLE=${IDLE:-0}
BOUND=$((IDLE + BUDGET + CONNECTIONS * PER_CONNECTION))

# The jobs (keyed by "sha:" and their hash): one large one, streamed from a generator and hashed as it goes
# out, and 40 small files of sizes from 1 byte to 200 kB.
declare -A want
for i in $(seq 1 $SMALL); do
  head -c $(( (i * i * 127) % 200000 + 1 )) /dev/urandom >"$WORK/jobs/$i"
  want[sha:$(sha256sum <"$WORK/jobs/$i" | cut -d' ' -f1)]=$i
done
send_big() {
  python3 - "$PORT" "$BIG" <<'PY'
import hashlib, random, socket, sys
port, size = int(sys.argv[1]), int(sys.argv[2])
rnd = random.Random(2024)
block = rnd.randbytes(1 << 20)
s = socket.create_connection(("127.0.0.1", port))
h = hashlib.sha256()
sent = 0
while sent < size:
    # Each piece differs from the last, so a piece lost or doubled shows.
    piece = block[sent % 997:] + block[:sent % 997]
    piece = piece[: min(len(piece), size - sent)]
    s.sendall(piece); h.update(piece); sent += len(piece)
s.close()
print(h.hexdigest())
PY
}
t0=$(date +%s)
send_big >"$WORK/big.sha256" &
BPID=$!
sleep 1
for i in $(seq 1 $SMALL); do
  bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT && cat '$WORK/jobs/$i' >&3" &
  sleep 0.05
done
wait "$BPID"
check "the large job was sent" test -s "$WORK/big.sha256"
want[sha:$(cat "$WORK/big.sha256" 2>/dev/null)]=big

# Every job printed, each once: the capture files' hashes are the sent ones.
arrived() { [ "$(compgen -G "$OUT/*.prn" | wc -l)" -ge $((SMALL + 1)) ]; }
for _ in $(seq 1 3000); do arrived && break; sleep 0.1; done
check "$((SMALL + 1)) documents in the capture queue" arrived
declare -A got
for f in "$OUT"/*.prn; do
  [ -e "$f" ] || continue
  h=sha:$(sha256sum <"$f" | cut -d' ' -f1)
  got[$h]=$(( ${got[$h]:-0} + 1 ))
done
missing=0
for h in "${!want[@]}"; do [ "${got[$h]:-0}" = 1 ] || missing=$((missing + 1)); done
check "every job arrived once, byte for byte ($missing missing or doubled)" [ "$missing" = 0 ]
check "lintra.log has $((SMALL + 1)) OK lines" \
  [ "$(grep -c ' OK: \[127.0.0.1\] ' "$APP/lintrahost/lintra.log" 2>/dev/null)" = $((SMALL + 1)) ]
check "the large job's line has all its bytes" grep -q " OK: \[127.0.0.1\] $BIG bytů na lintra-raw" "$APP/lintrahost/lintra.log"
echo "# $(( $(date +%s) - t0 )) s for the jobs"

# The memory: no kill, and the peak within the budget plus a little.
check "the kernel killed nothing in the cgroup (oom_kill $(oom_kills))" [ "$(oom_kills)" = 0 ]
check "lintrahost is still running" kill -0 "$HPID"
hwm=$(awk '/^VmHWM:/{print $2 * 1024}' "/proc/$HPID/status")
mib() { awk -v b="$1" 'BEGIN{printf "%.1f", b / 1048576}'; }
echo "# peak RSS $(mib "$hwm") MiB, idle $(mib "$IDLE") MiB, budget $(mib "$BUDGET") MiB," \
     "$CONNECTIONS connections x $(mib "$PER_CONNECTION") MiB"
check "peak RSS $(mib "$hwm") MiB <= idle $(mib "$IDLE") + budget $(mib "$BUDGET") + $CONNECTIONS x $(mib "$PER_CONNECTION") = $(mib "$BOUND") MiB" \
  [ "$hwm" -le "$BOUND" ]
check "no spill file is left open" bash -c "! ls -l /proc/$HPID/fd | grep -q '$WORK/tmp'"

kill -TERM "$HPID"; wait "$HPID" 2>/dev/null; HPID=
end_checks
