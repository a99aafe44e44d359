#!/bin/bash
# The mixed load's private CUPS scheduler: the shared fixture script's
# scheduler in its own folder, with three of CUPS's defaults changed for a
# load far above an office's:
#   MaxJobs 0            thousands of jobs queue up faster than one capture
#                        backend prints them; CUPS would refuse the 501st
#   MaxClients 1000      200 jobs spool at once, each on a connection of its
#                        own (default 100 clients)
#   DirtyCleanInterval 30  state files written every 30 s (CUPS's default)
#                        instead of after every job change, as the shared
#                        fixture does for its "pending" look-ups: with
#                        thousands of jobs queued that rewrite makes every
#                        job cost time in proportion to the queue
#
#   load-cups.sh start DIR
set -euo pipefail
[ "${1:-}" = start ] && [ $# -eq 2 ] || { echo "usage: $0 start DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/../cups/cups-fixture.sh" start "$2"
DIR=$(cd "$2" && pwd -P)
export CUPS_SERVER="$DIR/run/cups.sock" PATH="$PATH:/usr/sbin:/sbin"
printf 'MaxJobs 0\nMaxClients 1000\nMaxClientsPerHost 1000\nDirtyCleanInterval 30\n' >>"$DIR/conf/cupsd.conf"
# SIGHUP: the scheduler reads its configuration again, in the same process.
before=$(grep -c 'Configured for up to' "$DIR/log/error_log" || true)
kill -HUP "$(cat "$DIR/state/cupsd.pid")"
# It has the new limits once it logs them and takes connections again.
reloaded() {
  local conf resumed
  [ "$(grep -c 'Configured for up to' "$DIR/log/error_log" || true)" -gt "$before" ] || return 1
  conf=$(grep -n 'Configured for up to'  "$DIR/log/error_log" | tail -1 | cut -d: -f1)
  resumed=$(grep -n 'Resuming new connection processing' "$DIR/log/error_log" | tail -1 | cut -d: -f1)
  [ -n "$conf" ] && [ -n "$resumed" ] && [ "$resumed" -gt "$conf" ]
}
for _ in $(seq 1 200); do
  if reloaded && lpstat -r 2>/dev/null | grep -qx 'scheduler is running' &&
     [ "$(lpstat -a 2>/dev/null | grep -c ' accepting requests')" -eq 2 ]; then
    echo "limits lifted"
    exit 0
  fi
  sleep 0.05
done
echo "load-cups: scheduler did not come back after reading its limits" >&2
bash "$here/../cups/cups-fixture.sh" stop "$DIR"
exit 1
