#!/bin/bash
# The heavy runs of the installed service, in full: lintrahost under a real
# systemd (the tests' namespace sandbox) printing into a CUPS scheduler of
# the run's own with its job limit lifted, as tests/service/heavy_systemd.sh
# does it (the test command runs a light form of the same script):
#   - 50,000 short jobs from 32 clients: each printed with its OK line or
#     failed with its line and the client's reset; peak threads and peak
#     resident size of the service; jobs/s taken and printed;
#   - 10,000 idle connections, then 100 jobs, each printed within 1 s;
#   - a client silent for timeout=5; a 2 GiB job against maxjob=100;
#     5,000 refused connections and the lines they cost;
#   - a half-open client (its packets dropped by nftables in a network
#     namespace of its own), found by keepalive after about 2 minutes, in a
#     second sandbox beside the others.
#
#   bash bench/heavy.sh [JOBS]     JOBS: the flood's jobs (default 50000)
#
# Environment: LINTRA_BENCH_BUILD (build folder, default build/bench),
# LINTRA_BENCH_RESULTS (default bench/results). Needs root, cups-daemon,
# cups-client, systemd, nftables (tools/install-deps.sh installs them).
# Writes every check and figure into heavy.txt in the results folder; exits
# non-zero when a check failed. Not part of the tests.
set -uo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath -m "${LINTRA_BENCH_BUILD:-$SRC/build/bench}")
RESULTS=$(realpath -m "${LINTRA_BENCH_RESULTS:-$SRC/bench/results}")
JOBS=${1:-50000}

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
cmake --build "$BUILD" ${LINTRA_JOBS:+-j "$LINTRA_JOBS"} --target lintrahost >/dev/null ||
  { echo "heavy: build failed" >&2; exit 1; }
mkdir -p "$RESULTS"

run() { bash "$SRC/tests/service/heavy_systemd.sh" "$BUILD" "$SRC/tests/systemd/sandbox.sh" \
          "$SRC/tests/reliability/load-cups.sh" "$@"; }
started=$(date -u '+%Y-%m-%d %H:%M UTC')
load=$(cut -d' ' -f1-3 /proc/loadavg)
t0=$(date +%s)
run halfopen > "$BUILD/heavy-halfopen.out" 2>&1 &
halfopen=$!
run "flood=$JOBS" idle=10000 silent maxjob refusals=5000 > "$BUILD/heavy-main.out" 2>&1
main_rc=$?
wait "$halfopen"
halfopen_rc=$?
{
  echo "bench/heavy.sh, $started, $(nproc) cores, load average at the start $load, $(( $(date +%s) - t0 )) s"
  echo
  grep -v '^Service installed' "$BUILD/heavy-main.out"
  echo
  grep -v '^Service installed' "$BUILD/heavy-halfopen.out"
} > "$RESULTS/heavy.txt"
rm -f "$BUILD/heavy-main.out" "$BUILD/heavy-halfopen.out"
cat "$RESULTS/heavy.txt"
[ "$main_rc" = 0 ] && [ "$halfopen_rc" = 0 ]
