#!/bin/bash
# lintrahost under a real systemd (booted in a namespace sandbox) printing
# without a spooler, under its hardened unit:
#   targets_systemd.sh BUILD_DIR SANDBOX_SCRIPT
# socket:// to a sink with copy= beside it (the unit may write the copy
# folder and nothing else, exposure still 2.5 or less; the folder is root's,
# /install lets the service's account write it by an access list entry),
# socket:// to an IPv6 sink named after /install (a connection needs no path),
# a folder target named after /install (every job fails with the line that
# says to install again), the same folder, missing, after a new /install
# (made for the account; the job is a file there, byte for byte), a character
# device of group lp (bound into the private /dev, DeviceAllow=, the service
# joins lp), a FIFO of group lp read by another process (the job lands there
# byte for byte), and a table of targets /install refuses (nothing written;
# among them a folder the account may not write on a file system without
# access lists).
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../support/checks.sh"
BUILD=${1:?build dir}; SB=${2:?sandbox script}
TESTS=$(cd "$HERE/.." && pwd)
STATE=$BUILD/systemd-targets
APP=/opt/lintra-targets
EXE=$APP/lintrahost/lintrahost
UNIT=/etc/systemd/system/lintrahost1.service
in_sb() { "$SB" exec "$STATE" "$@"; }
fails() { ! "$@" 2>/dev/null; }
cleanup() { "$SB" stop "$STATE" >/dev/null 2>&1; }
trap cleanup EXIT

SANDBOX_BIND="$BUILD"$'\n'"$TESTS" "$SB" start "$STATE" >/dev/null || { echo "not ok - sandbox did not boot"; exit 1; }
PORT=$(free_port in_sb)
SINK_PORT=$(free_port in_sb)
in_sb mkdir -p "$APP/lintrahost" /opt/lintra-copies /opt/lintra-jobs /opt/lintra-sink
in_sb cp "$BUILD/lintrahost/lintrahost" "$EXE"
sanitizer_dropin "$BUILD"
settings() {  # PRINTER [COPY]
  printf '[setup]\r\nrawport=%s\r\nprinter=%s\r\ncopy=%s\r\n' "$PORT" "$1" "${2:-}" | in_sb sh -c "cat > '$APP/lintra.ini'"
}
exposure() {
  in_sb systemd-analyze security lintrahost1.service 2>/dev/null |
    sed -n 's/.*Overall exposure level for lintrahost1.service: \([0-9.]*\).*/\1/p'
}
# Settings for the target, then /install (checked to succeed); the unit's
# text in $unit.
install_for() {  # WHAT PRINTER
  settings "$2"
  out=$(in_sb "$EXE" /install 2>&1); rc=$?
  check "$1: /install succeeds" [ "$rc" = 0 ]
  unit=$(in_sb cat "$UNIT")
}
log_has() { in_sb grep -qF -- "$1" "$APP/lintrahost/lintra.log" 2>/dev/null; }
job=$BUILD/systemd-targets-job.bin
send() { in_sb bash -c "exec 3<>/dev/tcp/127.0.0.1/${1:-$PORT} && cat '$job' >&3"; }
new_job() { { printf '\033%%-12345X@PJL %s\r\n' "$1"; head -c "$2" /dev/urandom; } > "$job"; }
size() { stat -c %s "$job"; }
# The one .prn file in a folder is the job, byte for byte.
holds_job() { in_sb sh -c 'set -- "$1"/*.prn; [ $# = 1 ] && cmp -s "$0" "$1"' "$job" "$1"; }

# socket:// to a sink in the sandbox, a copy of each job in a folder.
in_sb sh -c "setsid /usr/bin/python3 '$TESTS/support/tcpsink.py' 127.0.0.1 $SINK_PORT /opt/lintra-sink >/dev/null 2>&1 &"
settings "socket://127.0.0.1:$SINK_PORT" /opt/lintra-copies
out=$(in_sb "$EXE" /install 2>&1); rc=$?
check "socket:// and copy=: /install succeeds" [ "$rc" = 0 -a "$out" = "Service installed successfully" ]
unit=$(in_sb cat "$UNIT")
check "the copy folder is writable for the service" grep -qx 'ReadWritePaths="/opt/lintra-copies"' <<<"$unit"
check "no device is allowed" fails grep -q '^DeviceAllow=' <<<"$unit"
e=$(exposure); echo "# systemd-analyze security with a copy folder: exposure $e"
check "systemd-analyze security still rates it 2.5 or less" awk -v e="$e" 'BEGIN { exit !(e != "" && e <= 2.5) }'
check "the copy folder stays root's" [ "$(in_sb stat -c %U /opt/lintra-copies)" = root ]
check "the copy folder: the account may write it" in_sb runuser -u lintrahost -- test -w /opt/lintra-copies
in_sb systemctl start lintrahost1
check "the service runs" [ "$(in_sb systemctl show -P ActiveState lintrahost1)" = active ]
new_job socket 300000
send
check "the sink got the job byte for byte" wait_for "in_sb cmp -s '$job' /opt/lintra-sink/job-1.bin"
check "the line names the target as written" wait_for "log_has 'OK: [127.0.0.1] $(size) bytů na socket://127.0.0.1:$SINK_PORT'"
check "the copy folder holds the job byte for byte" holds_job /opt/lintra-copies
in_sb systemctl stop lintrahost1

# An IPv6 printer, named after /install: a connection needs no path.
SINK6_PORT=$(free_port in_sb)
in_sb mkdir -p /opt/lintra-sink6
in_sb sh -c "setsid /usr/bin/python3 '$TESTS/support/tcpsink.py' ::1 $SINK6_PORT /opt/lintra-sink6 >/dev/null 2>&1 &"
settings "socket://[::1]:$SINK6_PORT"
in_sb systemctl start lintrahost1
new_job socket6 100000
send
check "socket://[::1]: the sink got the job byte for byte" wait_for "in_sb cmp -s '$job' /opt/lintra-sink6/job-1.bin"
check "socket://[::1]: the line names the target as written" wait_for "log_has 'OK: [127.0.0.1] $(size) bytů na socket://[::1]:$SINK6_PORT'"
in_sb systemctl stop lintrahost1

# A [port N] with a copy= of its own whose printer does not listen yet: its
# job waits in the spool folder and, once the printer listens, prints with
# its copy in the port's folder, none in [setup]'s.
in_sb "$EXE" /uninstall /silent
PORT2=$(free_port in_sb)
LATE_PORT=$(free_port in_sb)
in_sb mkdir -p /opt/lintra-own /opt/lintra-late
printf '[setup]\r\nrawport=%s\r\nprinter=socket://127.0.0.1:%s\r\ncopy=/opt/lintra-copies\r\n[port %s]\r\nprinter=socket://127.0.0.1:%s\r\ncopy=/opt/lintra-own\r\n' \
  "$PORT" "$SINK_PORT" "$PORT2" "$LATE_PORT" | in_sb sh -c "cat > '$APP/lintra.ini'"
out=$(in_sb "$EXE" /install 2>&1); rc=$?
check "a port's own copy=: /install succeeds" [ "$rc" = 0 ]
in_sb systemctl start lintrahost1
new_job waiting 120000
send "$PORT2"
check "a port's own copy=: the job waits for its printer" wait_for "log_has 'Čeká: [127.0.0.1] $(size) bytů na socket://127.0.0.1:$LATE_PORT'"
in_sb sh -c "setsid /usr/bin/python3 '$TESTS/support/tcpsink.py' 127.0.0.1 $LATE_PORT /opt/lintra-late >/dev/null 2>&1 &"
check "a port's own copy=: the job prints once its printer listens" wait_for "in_sb cmp -s '$job' /opt/lintra-late/job-1.bin" 200
check "a port's own copy=: its copy is in the port's folder" wait_for "holds_job /opt/lintra-own"
check "a port's own copy=: none in [setup]'s folder" [ "$(in_sb sh -c 'ls /opt/lintra-copies | wc -l')" = 1 ]
in_sb systemctl stop lintrahost1

# A folder named after /install: the service may not write it.
settings "file:/opt/lintra-jobs"
in_sb systemctl start lintrahost1
new_job later 1000
send
check "a folder named later: the job fails with the line to install again" wait_for \
  "log_has 'Chyba: [127.0.0.1] tisk na file:/opt/lintra-jobs (/opt/lintra-jobs was not named in lintra.ini when the service was installed: install the service again (lintrahost /install) to let it write there)'"
check "a folder named later: nothing is written there" [ -z "$(in_sb ls -A /opt/lintra-jobs)" ]
in_sb systemctl stop lintrahost1
in_sb "$EXE" /uninstall /silent

# Installed again, the folder gone meanwhile: /install makes it for the
# account, the unit may write it, the job is a file in it.
in_sb rmdir /opt/lintra-jobs
out=$(in_sb "$EXE" /install 2>&1); rc=$?
check "a folder target: /install succeeds" [ "$rc" = 0 ]
check "a folder target: /install made the folder, the account's, for it only" \
  [ "$(in_sb stat -c '%U %G %a' /opt/lintra-jobs)" = "lintrahost lintrahost 750" ]
unit=$(in_sb cat "$UNIT")
check "a folder target: the folder is writable, the old copy folder no longer" \
  bash -c "grep -qx 'ReadWritePaths=\"/opt/lintra-jobs\"' <<<'$unit' && ! grep -q lintra-copies <<<'$unit'"
in_sb systemctl start lintrahost1
new_job folder 200000
send
check "a folder target: the job is logged" wait_for "log_has 'OK: [127.0.0.1] $(size) bytů na file:/opt/lintra-jobs'"
files=$(in_sb ls -A /opt/lintra-jobs)
one_job_file() { [[ $files =~ ^[0-9]{8}-[0-9]{6}-[0-9]+-127\.0\.0\.1\.prn$ ]]; }
check "a folder target: one file <yyyymmdd-hhmmss>-<number>-127.0.0.1.prn, nothing else ($files)" one_job_file
check "a folder target: the file is the job byte for byte" holds_job /opt/lintra-jobs
in_sb systemctl stop lintrahost1
in_sb "$EXE" /uninstall /silent

# A character device of group lp, as a printer's is: bound into the
# service's private /dev and allowed, the service a member of lp. (The node
# has /dev/null's numbers: the bytes are taken and dropped.)
in_sb sh -c 'mknod -m 660 /dev/lintra-printer c 1 3 && chgrp lp /dev/lintra-printer'
install_for "a device target" "file:/dev/lintra-printer"
check "a device target: the unit binds and allows the one device" \
  bash -c "grep -qx 'DeviceAllow=\"/dev/lintra-printer\" w' <<<'$unit' && grep -qx 'BindPaths=\"/dev/lintra-printer\"' <<<'$unit'"
check "a device target: the service joins the device's group lp" grep -qx 'SupplementaryGroups=lp' <<<"$unit"
e=$(exposure); echo "# systemd-analyze security with a device: exposure $e"
check "a device target: systemd-analyze security still rates it 2.5 or less" awk -v e="$e" 'BEGIN { exit !(e != "" && e <= 2.5) }'
in_sb systemctl start lintrahost1
new_job device 100000
send
check "a device target: the job is written and logged" wait_for "log_has 'OK: [127.0.0.1] $(size) bytů na file:/dev/lintra-printer'"
in_sb systemctl stop lintrahost1
in_sb "$EXE" /uninstall /silent

# A FIFO of group lp with a reader: the service joins lp and the job lands
# in the reader's file byte for byte.
in_sb sh -c 'mkfifo -m 620 /opt/lintra-fifo && chgrp lp /opt/lintra-fifo'
install_for "a FIFO target" "file:/opt/lintra-fifo"
check "a FIFO target: writable, the service in the FIFO's group lp" \
  bash -c "grep -qx 'ReadWritePaths=\"/opt/lintra-fifo\"' <<<'$unit' && grep -qx 'SupplementaryGroups=lp' <<<'$unit'"
in_sb systemctl start lintrahost1
in_sb sh -c "setsid sh -c 'cat /opt/lintra-fifo > /opt/lintra-fifo.bin' >/dev/null 2>&1 &"
new_job fifo 150000
send
check "a FIFO target: the job is logged" wait_for "log_has 'OK: [127.0.0.1] $(size) bytů na file:/opt/lintra-fifo'"
check "a FIFO target: the reader got the job byte for byte" wait_for "in_sb cmp -s '$job' /opt/lintra-fifo.bin"
in_sb systemctl stop lintrahost1
in_sb "$EXE" /uninstall /silent

# Targets /install refuses, before anything is written.
in_sb mkdir -p /tmp/lintra-jobs
in_sb sh -c 'mknod -m 600 /dev/lintra-mem c 1 1'
in_sb sh -c 'printf x > /opt/lintra-plain'
in_sb sh -c 'mknod -m 660 /dev/lintra-rootgroup c 1 3 && mknod -m 640 /dev/lintra-readonly c 1 3 && chgrp lp /dev/lintra-readonly'
# A file system without access lists (ramfs), mounted in the sandbox only.
in_sb sh -c 'mkdir -p /opt/lintra-noacl && mount -t ramfs lintra-noacl /opt/lintra-noacl'
refused=("file:/etc" "/etc" "it lies in the system's folder /etc"
         "file:/" "/" "it is the root folder"
         "file:/tmp/lintra-jobs" "/tmp/lintra-jobs" "the service gets a private, empty /tmp of its own"
         "file:/dev/lintra-mem" "/dev/lintra-mem" "it is a device of the system's memory"
         "file:/opt/lintra-plain" "/opt/lintra-plain" "it is neither a folder nor a character device or FIFO"
         "file:relative" "relative" "it is not an absolute path of printable characters"
         "file:/usr/lintra-new" "/usr/lintra-new" "it lies in the system's folder /usr"
         "file:/dev/lintra-rootgroup" "/dev/lintra-rootgroup" "the service's account lintrahost may not write it and its group is root's: give it a group that may write it (such as lp)"
         "file:/dev/lintra-readonly" "/dev/lintra-readonly" "the service's account lintrahost may not write it and its group may not either"
         "file:/opt/lintra-noacl" "/opt/lintra-noacl" "the service's account lintrahost may not write it and its file system keeps no access lists to let it: give the folder to lintrahost")
for ((i = 0; i < ${#refused[@]}; i += 3)); do
  settings "${refused[i]}"
  out=$(in_sb "$EXE" /install 2>&1); rc=$?
  check "${refused[i]}: /install is refused with the reason" \
    [ "$rc" = 1 -a "$out" = "Service \"lintrahost1\" cannot be installed: lintra.ini names ${refused[i+1]} to print to, and ${refused[i+2]}. Name another folder or device there and run /install again." ]
  check "${refused[i]}: no unit file" in_sb test ! -e "$UNIT"
done
check "a missing folder refused: not made" in_sb test ! -e /usr/lintra-new
settings "Kancelar" /usr/share
out=$(in_sb "$EXE" /install 2>&1); rc=$?
check "copy= in a system folder: /install is refused" [ "$rc" = 1 ]
check "copy= in a system folder: no unit file" in_sb test ! -e "$UNIT"
rm -f "$job"

end_checks
