#!/bin/bash
# The sandbox of the service manager tests: a real systemd with the test
# units installed, its bus reachable from the host through DIR/bus.
#
#   scm_fixture.sh start DIR UNITS BIND   boot, install the units of UNITS
#   scm_fixture.sh stop  DIR              power off and clean up
set -euo pipefail
HERE=$(dirname "$(readlink -f "$0")")
SB=$HERE/sandbox.sh
cmd=${1:?start|stop}; DIR=${2:?state folder}
case "$cmd" in
start)
  UNITS=${3:?units folder}
  SANDBOX_BIND=${4:-} "$SB" start "$DIR"
  for f in "$UNITS"/*.service; do
    "$SB" exec "$DIR" sh -c "cat > /etc/systemd/system/$(basename "$f")" < "$f"
  done
  "$SB" exec "$DIR" sh -ec '
    ln -s /dev/null /etc/systemd/system/lintratest-masked.service
    systemctl daemon-reload
    systemctl enable --quiet lintratest-enabled.service
    systemctl start lintratest-running.service'
  ln -sfn "/proc/$(cat "$DIR/pid1")/root/run/dbus/system_bus_socket" "$DIR/bus"
  ;;
stop)
  "$SB" stop "$DIR"
  ;;
esac
