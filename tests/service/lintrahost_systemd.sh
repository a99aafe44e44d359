#!/bin/bash
# lintrahost under a real systemd (booted in a namespace sandbox), printing
# into the private CUPS scheduler of the tests:
#   lintrahost_systemd.sh BUILD_DIR CUPS_DIR SANDBOX_SCRIPT
# install, second install (1073), start (active only once it reported
# ready), a job printed byte for byte and logged, stop, a port in use at start
# (journal entry, start failed), a run by hand (dispatcher error in the
# journal), uninstall, second uninstall (1060).
set -uo pipefail
BUILD=${1:?build dir}; CUPS=${2:?cups dir}; SB=${3:?sandbox script}
STATE=$BUILD/systemd-lintrahost
PORT=9177
APP="/opt/lintra test"
EXE="$APP/lintrahost/lintrahost"
pass=0; fail=0
ok()  { pass=$((pass+1)); echo "ok - $*"; }
nok() { fail=$((fail+1)); echo "not ok - $*"; }
check() { local what=$1; shift; if "$@"; then ok "$what"; else nok "$what"; fi; }
in_sb() { "$SB" exec "$STATE" "$@"; }
wait_for() { local i; for i in $(seq 1 100); do eval "$1" && return 0; sleep 0.1; done; return 1; }

cleanup() { "$SB" stop "$STATE" >/dev/null 2>&1; }
trap cleanup EXIT

SANDBOX_BIND="$BUILD $CUPS" "$SB" start "$STATE" >/dev/null || { echo "not ok - sandbox did not boot"; exit 1; }
# The deployment: the service program in a folder whose path has a blank,
# the settings one level up; libcups inside finds the private scheduler.
in_sb mkdir -p "$APP/lintrahost"
in_sb cp "$BUILD/lintrahost/lintrahost" "$EXE"
printf '\xEF\xBB\xBF[setup]\r\nrawport=%s\r\nprinter=lintra-raw\r\n' "$PORT" | in_sb sh -c "cat > '$APP/lintra.ini'"
in_sb sh -c "mkdir -p /etc/cups && echo 'ServerName $CUPS/run/cups.sock' > /etc/cups/client.conf"

out=$(in_sb "$EXE" /install 2>&1); rc=$?
check "/install reports success" [ "$rc" = 0 -a "$out" = "Service installed successfully" ]
check "the unit is enabled" [ "$(in_sb systemctl show -P UnitFileState lintrahost1)" = enabled ]
check "ExecStart is the quoted program path" \
  grep -qx "ExecStart=\"$EXE\"" <(in_sb cat /etc/systemd/system/lintrahost1.service)
out=$(in_sb "$EXE" /install 2>&1); rc=$?
check "second /install fails with 1073" \
  [ "$rc" = 1 -a "$(echo "$out" | tr -d '\r' | head -1)" = 'Service "lintrahost1" failed to install with error: "System Error.  Code: 1073.' ]

in_sb systemctl start lintrahost1; rc=$?
check "systemctl start succeeds" [ "$rc" = 0 ]
check "the unit is active once it reported ready" [ "$(in_sb systemctl show -P ActiveState lintrahost1)" = active ]

job=$BUILD/systemd-lintrahost-job.bin
{ printf '\033%%-12345X@PJL\r\n\000%%!PS\n'; head -c 200000 /dev/urandom; } > "$job"
# Other tests print into the same queue meanwhile: the job is found by its bytes.
arrived() { local f; for f in "$CUPS/out/lintra-raw"/*.prn; do cmp -s "$job" "$f" && return 0; done; return 1; }
in_sb bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT && cat '$job' >&3"
check "the job arrived byte for byte in the capture queue" wait_for arrived
check "lintra.log has the OK line with CR LF" wait_for \
  "in_sb cat '$APP/lintrahost/lintra.log' 2>/dev/null | grep -q \"OK: \\[127.0.0.1\\] $(stat -c %s "$job") bytů na lintra-raw\$(printf '\\r')\$\""
rm -f "$job"

in_sb systemctl stop lintrahost1
check "stop ends the service" [ "$(in_sb systemctl show -P ActiveState lintrahost1)" = inactive ]
check "the port is closed after stop" bash -c "! $SB exec $STATE bash -c 'exec 3<>/dev/tcp/127.0.0.1/$PORT' 2>/dev/null"

# A port in use: the start fails, the journal has the entry.
in_sb sh -c "setsid python3 -c 'import socket,time; s=socket.socket(); s.bind((\"0.0.0.0\",$PORT)); s.listen(); time.sleep(30)' >/dev/null 2>&1 &"
wait_for "in_sb bash -c 'exec 3<>/dev/tcp/127.0.0.1/$PORT' 2>/dev/null"
in_sb systemctl start lintrahost1 >/dev/null 2>&1; rc=$?
check "start with the port in use fails" [ "$rc" != 0 ]
check "the unit is failed, not active" [ "$(in_sb systemctl show -P ActiveState lintrahost1)" = failed ]
check "the journal has the start failure" wait_for \
  "in_sb journalctl -q -t lintrahost1 --no-pager 2>/dev/null | grep -q 'Service failed on start: Socket Error # 10048'"
in_sb pkill -f 'time.sleep(30)' || true

# By hand, outside the service manager.
in_sb env -u NOTIFY_SOCKET "$EXE" >/dev/null 2>&1; rc=$?
check "a run by hand ends with a failure" [ "$rc" != 0 ]
check "the journal has the dispatcher's error" wait_for \
  "in_sb journalctl -q -t lintrahost --no-pager 2>/dev/null | grep -q 'The service process could not connect to the service controller.'"

out=$(in_sb "$EXE" /uninstall 2>&1); rc=$?
check "/uninstall reports success" [ "$rc" = 0 -a "$out" = "Service uninstalled successfully" ]
check "the unit file is gone" in_sb test ! -e /etc/systemd/system/lintrahost1.service
out=$(in_sb "$EXE" /uninstall 2>&1); rc=$?
check "second /uninstall fails with 1060" \
  [ "$rc" = 1 -a "$(echo "$out" | tr -d '\r' | head -1)" = 'Service "lintrahost1" failed to uninstall with error: "System Error.  Code: 1060.' ]

echo "$pass passed, $fail failed"
[ "$fail" = 0 ]
