#!/bin/bash
# lintrahost under a real systemd (booted in a namespace sandbox), printing
# into the private CUPS scheduler of the tests:
#   lintrahost_systemd.sh BUILD_DIR CUPS_DIR SANDBOX_SCRIPT
# program folders the service could not start from (refused, nothing
# written), install, second install (1073), start (active only once it reported
# ready, descriptor limit raised), the hardening of the unit (unprivileged account, systemd-analyze
# security), a job printed byte for byte and logged, back after SIGKILL, no
# log line through a symbolic link, a hard link made at run time (the line
# in the journal), the log rotated in place at its bound (six turns: five files kept), stop, a port in use at start (journal
# entry, start failed, its text in the unit's status), a run by hand
# (dispatcher error in the journal), no printer set (said at install and at
# start, every job logged as failed), uninstall of the running service
# (stopped first, forgotten by systemd), second uninstall (1060), folders
# closed to the account, a job log with a second hard link (refused); then a
# table of install folders whose
# names systemd's unit syntax treats specially (each installs, starts and
# prints) or cannot hold (refused, nothing written).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"
BUILD=${1:?build dir}; CUPS=${2:?cups dir}; SB=${3:?sandbox script}
# The tests' own files (the ThreadSanitizer suppressions named in TSAN_OPTIONS)
# are bound in too: a checkout under /tmp is hidden by the sandbox's own /tmp.
TESTS=$(cd "$(dirname "$SB")/.." && pwd)
STATE=$BUILD/systemd-lintrahost
APP="/opt/lintra test"
EXE="$APP/lintrahost/lintrahost"
in_sb() { "$SB" exec "$STATE" "$@"; }
wait_for() { local i; for i in $(seq 1 100); do eval "$1" && return 0; sleep 0.1; done; return 1; }
fails() { ! "$@" 2>/dev/null; }

cleanup() { "$SB" stop "$STATE" >/dev/null 2>&1; }
trap cleanup EXIT

SANDBOX_BIND="$BUILD"$'\n'"$CUPS"$'\n'"$TESTS" "$SB" start "$STATE" >/dev/null || { echo "not ok - sandbox did not boot"; exit 1; }
# The service's port, picked free in the sandbox's own network.
PORT=$(free_port in_sb)
# The deployment: the service program in a folder whose path has a blank,
# the settings one level up; libcups inside finds the private scheduler.
in_sb mkdir -p "$APP/lintrahost"
in_sb cp "$BUILD/lintrahost/lintrahost" "$EXE"
printf '\xEF\xBB\xBF[setup]\r\nrawport=%s\r\nprinter=lintra-raw\r\n' "$PORT" | in_sb sh -c "cat > '$APP/lintra.ini'"
# The private scheduler's socket where a system's CUPS has it: the service's
# private /tmp would hide a build tree under the host's /tmp.
sandbox_uses_cups "$CUPS"

# Folders the installed service could not start from are refused before
# anything is written: under the private /tmp the unit gives the service, and
# under a folder its account cannot traverse (/root, before the account exists).
refused_from() {  # APP WHAT BLOCKER
  local app=$1 what=$2 blocker=$3 exe="$1/lintrahost/lintrahost"
  in_sb mkdir -p "$app/lintrahost"
  in_sb cp "$BUILD/lintrahost/lintrahost" "$exe"
  printf '[setup]\r\nrawport=%s\r\nprinter=lintra-raw\r\n' "$PORT" | in_sb sh -c 'cat > "$1/lintra.ini"' sh "$app"
  out=$(in_sb "$exe" /install 2>&1); rc=$?
  check "$what: /install is refused with exit 1" [ "$rc" = 1 ]
  case $blocker in
  /tmp) expect="Service \"lintrahost1\" cannot be installed from $app/lintrahost: the service gets a private, empty /tmp of its own and would not find its program there. Move the program folder (with lintra.ini beside it) to a lasting place such as /opt/lintra and run /install from there." ;;
  *) expect="Service \"lintrahost1\" cannot be installed from $app/lintrahost: the service account lintrahost cannot reach its program, $blocker is closed to it. Move the program folder (with lintra.ini beside it) to a place such as /opt/lintra, or let the account lintrahost traverse every folder on the way and read and run the program, and run /install again." ;;
  esac
  check "$what: the message says why and what to do" [ "$out" = "$expect" ]
  check "$what: no unit file" in_sb test ! -e /etc/systemd/system/lintrahost1.service
  check "$what: no job log made" in_sb test ! -e "$app/lintrahost/lintra.log"
}
refused_from /tmp/x "under /tmp" /tmp
refused_from /root/lintra "under /root" /root
check "no service account was made" fails in_sb id -u lintrahost

# A sanitized build: LeakSanitizer needs ptrace, which the unit's system call
# filter takes away; leaks are the unit tests' business.
sanitizer_dropin "$BUILD"
out=$(in_sb "$EXE" /install 2>&1); rc=$?
check "/install reports success" [ "$rc" = 0 -a "$out" = "Service installed successfully" ]
check "the unit is enabled" [ "$(in_sb systemctl show -P UnitFileState lintrahost1)" = enabled ]
check "ExecStart is the quoted program path" \
  grep -qx "ExecStart=:\"$EXE\"" <(in_sb cat /etc/systemd/system/lintrahost1.service)
check "the service account exists" in_sb id -u lintrahost
check "the job log is made at install and given to the account" \
  [ "$(in_sb stat -c %U "$APP/lintrahost/lintra.log")" = lintrahost ]
check "the program and the settings stay root's" \
  [ "$(in_sb stat -c %U:%a "$EXE" "$APP/lintrahost" "$APP/lintra.ini" | sort -u | tr '\n' ' ')" = "root:644 root:755 " ]
exposure=$(in_sb systemd-analyze security lintrahost1.service 2>/dev/null | sed -n 's/.*Overall exposure level for lintrahost1.service: \([0-9.]*\).*/\1/p')
echo "# systemd-analyze security: exposure $exposure"
check "systemd-analyze security rates the unit 2.5 or less" awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.5) }'
check "no capability for a port of 1024 or above" \
  grep -qx 'CapabilityBoundingSet=' <(in_sb cat /etc/systemd/system/lintrahost1.service)
out=$(in_sb "$EXE" /install 2>&1); rc=$?
check "second /install fails with 1073" \
  [ "$rc" = 1 -a "$(echo "$out" | tr -d '\r' | head -1)" = 'Service "lintrahost1" failed to install with error: "System Error.  Code: 1073.' ]

in_sb systemctl start lintrahost1; rc=$?
check "systemctl start succeeds" [ "$rc" = 0 ]
check "the unit is active once it reported ready" [ "$(in_sb systemctl show -P ActiveState lintrahost1)" = active ]
main_pid() { in_sb systemctl show -P MainPID lintrahost1; }
check "it runs as the service account" [ "$(in_sb ps -o user= -p "$(main_pid)")" = lintrahost ]
check "it holds no capability" grep -q '^CapEff:[[:space:]]*0*$' <(in_sb cat "/proc/$(main_pid)/status")
# systemd starts services with a soft limit of 1024 descriptors: the program
# raises it to the hard limit, so a thousand open connections do not stop it.
limits=$(in_sb grep 'Max open files' "/proc/$(main_pid)/limits")
check "the soft descriptor limit is raised to the hard one ($limits)" \
  awk '{ exit !($4 == $5 && $4 > 1024) }' <<<"$limits"

job=$BUILD/systemd-lintrahost-job.bin
{ printf '\033%%-12345X@PJL\r\n\000%%!PS\n'; head -c 200000 /dev/urandom; } > "$job"
# Other tests print into the same queue meanwhile: the job is found by its bytes.
arrived() { local f; for f in "$CUPS/out/lintra-raw"/*.prn; do cmp -s "$job" "$f" && return 0; done; return 1; }
in_sb bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT && cat '$job' >&3"
check "the job arrived byte for byte in the capture queue" wait_for arrived
check "lintra.log has the OK line with CR LF" wait_for \
  "in_sb cat '$APP/lintrahost/lintra.log' 2>/dev/null | grep -q \"OK: \\[127.0.0.1\\] $(stat -c %s "$job") bytů na lintra-raw\$(printf '\\r')\$\""

# Killed by a signal, it comes back.
before=$(main_pid)
in_sb systemctl kill -s KILL lintrahost1
check "after SIGKILL it is back and active" wait_for \
  "[ \"\$(in_sb systemctl show -P ActiveState lintrahost1)\" = active ] && [ \"\$(main_pid)\" != 0 ] && [ \"\$(main_pid)\" != $before ]"
wait_for "in_sb bash -c 'exec 3<>/dev/tcp/127.0.0.1/$PORT' 2>/dev/null"

# lintra.log as a symbolic link to a file anyone may write: the line is not
# written there, the failure goes to the journal.
in_sb systemctl stop lintrahost1
in_sb sh -c "printf 'target\n' > /opt/lintra-target.txt && chmod 666 /opt/lintra-target.txt"
in_sb mv "$APP/lintrahost/lintra.log" "$APP/lintrahost/lintra.log.real"
in_sb ln -s /opt/lintra-target.txt "$APP/lintrahost/lintra.log"
in_sb systemctl start lintrahost1
in_sb bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT && printf 'symlink job' >&3"
check "a log line that cannot be written goes to the journal" wait_for \
  "in_sb journalctl -q -t lintrahost --no-pager 2>/dev/null | grep -q 'Cannot open file'"
check "the symbolic link's target is unchanged" [ "$(in_sb cat /opt/lintra-target.txt)" = target ]
in_sb systemctl stop lintrahost1
in_sb rm "$APP/lintrahost/lintra.log"
in_sb mv "$APP/lintrahost/lintra.log.real" "$APP/lintrahost/lintra.log"

# A hard link made after /install, while the service runs: the next line is
# not written through it; the journal has the whole line instead.
in_sb systemctl start lintrahost1
in_sb ln "$APP/lintrahost/lintra.log" /opt/lintra-hardlink
in_sb bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT && printf 'hard link job' >&3"
check "a hard link made at run time: the whole line goes to the journal" wait_for \
  "in_sb journalctl -q -t lintrahost --no-pager 2>/dev/null | grep -q 'OK: \[127.0.0.1\] 13 bytů na lintra-raw'"
check "a hard link made at run time: the log is not written" \
  fails in_sb grep -q ' 13 bytů' "$APP/lintrahost/lintra.log"
in_sb rm /opt/lintra-hardlink

# The log full to its bound (10 MiB): the service moves it into lintra.log.1
# in place, as its sandbox lets it write the files but not their folder.
in_sb sh -c "yes 'filler line' | head -c 10485000 | sed 's/\$/\r/' >> '$APP/lintrahost/lintra.log'"
filled=$(in_sb stat -c %s "$APP/lintrahost/lintra.log")
in_sb bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT && printf 'rotation job' >&3"
check "a full log moves into lintra.log.1 and the new line starts lintra.log" wait_for \
  "[ \"\$(in_sb stat -c %s '$APP/lintrahost/lintra.log.1')\" = $filled ] && in_sb grep -q ' OK: \[127.0.0.1\] 12 bytů' '$APP/lintrahost/lintra.log'"
check "the line after the rotation is the log's only one, and no failure was told" \
  [ "$(in_sb cat "$APP/lintrahost/lintra.log" | wc -l)" = 1 -a \
    -z "$(in_sb journalctl -q -t lintrahost --no-pager 2>/dev/null | grep ' 12 bytů\|lintra.log.1')" ]
# Five more turns, each log filled with lines of its own: the last five
# fills stay in lintra.log.1 (newest) to .5, the first is dropped.
for turn in 2 3 4 5 6; do
  in_sb sh -c "yes 'filler $turn' | head -c 10485000 | sed 's/\$/\r/' >> '$APP/lintrahost/lintra.log'"
  in_sb bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT && printf 'rotation job' >&3"
  wait_for "in_sb grep -q 'filler $turn' '$APP/lintrahost/lintra.log.1' && ! in_sb grep -q 'filler' '$APP/lintrahost/lintra.log'"
done
kept() {
  local i
  for i in 1 2 3 4 5; do
    in_sb grep -q "^filler $((7 - i))" "$APP/lintrahost/lintra.log.$i" || return 1
    ! in_sb grep -q '^filler line' "$APP/lintrahost/lintra.log.$i" || return 1
  done
  in_sb test ! -e "$APP/lintrahost/lintra.log.6"
}
check "six turns: lintra.log.1 to .5 keep the last five fills, the oldest is gone, there is no .6" kept
in_sb systemctl stop lintrahost1

in_sb systemctl start lintrahost1
in_sb systemctl stop lintrahost1
check "stop ends the service" [ "$(in_sb systemctl show -P ActiveState lintrahost1)" = inactive ]
port_closed() { ! in_sb bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT" 2>/dev/null; }
check "the port is closed after stop" port_closed

# A port in use: the start fails, the journal has the entry.
# The holder binds as servers do (SO_REUSEADDR): the jobs sent before may
# leave connections in TIME_WAIT on the port.
in_sb sh -c "setsid /usr/bin/python3 -c 'import socket,time; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind((\"0.0.0.0\",$PORT)); s.listen(); time.sleep(30)' >/dev/null 2>&1 &"
wait_for "in_sb bash -c 'exec 3<>/dev/tcp/127.0.0.1/$PORT' 2>/dev/null"
in_sb systemctl start lintrahost1 >/dev/null 2>&1; rc=$?
check "start with the port in use fails" [ "$rc" != 0 ]
check "the unit is failed, not active" [ "$(in_sb systemctl show -P ActiveState lintrahost1)" = failed ]
check "the journal has the start failure" wait_for \
  "in_sb journalctl -q -t lintrahost1 --no-pager 2>/dev/null | grep -q 'Service failed on start: Socket Error # 10048'"
check "the unit's status text says why the start failed" \
  [ "$(in_sb systemctl show -P StatusText lintrahost1)" = "Service failed on start: Socket Error # 10048 Address already in use." ]
in_sb pkill -f 'time[.]sleep[(]30' || true

# Settings that are not a file: the start fails at once with the message.
in_sb mv "$APP/lintra.ini" "$APP/lintra.ini.real"
for kind in fifo device; do
  if [ $kind = fifo ]; then in_sb mkfifo "$APP/lintra.ini"; else in_sb ln -s /dev/zero "$APP/lintra.ini"; fi
  in_sb timeout 20 systemctl start lintrahost1 >/dev/null 2>&1; rc=$?
  check "lintra.ini as a $kind: the start fails at once" [ "$rc" != 0 -a "$rc" != 124 ]
  check "lintra.ini as a $kind: the journal says why" wait_for \
    "in_sb journalctl -q -t lintrahost1 --no-pager 2>/dev/null | grep -c 'Service failed on start: .*lintra.ini.*not a regular file' | grep -qx $([ $kind = fifo ] && echo 1 || echo 2)"
  in_sb rm "$APP/lintra.ini"
done
in_sb mv "$APP/lintra.ini.real" "$APP/lintra.ini"

# By hand, outside the service manager.
in_sb env -u NOTIFY_SOCKET "$EXE" >/dev/null 2>&1; rc=$?
check "a run by hand ends with a failure" [ "$rc" != 0 ]
check "the journal has the dispatcher's error" wait_for \
  "in_sb journalctl -q -t lintrahost --no-pager 2>/dev/null | grep -q 'The service process could not connect to the service controller.'"

# /uninstall of a failed service: systemd keeps a failed unit loaded, so
# only a reload after its file is gone makes it forget the unit.
check "the unit is failed before /uninstall" [ "$(in_sb systemctl show -P ActiveState lintrahost1)" = failed ]
in_sb "$EXE" /uninstall /silent
check "after /uninstall of a failed unit systemd no longer knows it" \
  [ "$(in_sb systemctl show -P LoadState lintrahost1)" = not-found ]
check "after /uninstall of a failed unit systemd needs no reload" \
  [ "$(in_sb systemctl show -P NeedDaemonReload lintrahost1)" != yes ]

# No printer set: /install warns, the start says so in the journal, and every
# job still ends with the failure line.
printf '[setup]\r\nrawport=%s\r\nprinter=\r\n' "$PORT" | in_sb sh -c "cat > '$APP/lintra.ini'"
out=$(in_sb "$EXE" /install 2>&1); rc=$?
check "no printer: /install succeeds and warns" \
  [ "$rc" = 0 -a "$out" = "Service installed successfully
Warning: no printer is set in $APP/lintrahost/../lintra.ini (printer=). The service will take every job but print none, each ending with a failure line in lintra.log. Choose a printer in lintradesk (or set printer= in that file), then start the service." ]
in_sb systemctl start lintrahost1
check "no printer: the start says so in the journal" wait_for \
  "in_sb journalctl -q -t lintrahost1 --no-pager 2>/dev/null | grep -qF 'No printer is set in $APP/lintrahost/../lintra.ini: every job is received and ends with a failure line'"
in_sb bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT && printf 'to no printer' >&3"
failed_line() { in_sb cat "$APP/lintrahost/lintra.log" 2>/dev/null | grep -q "Chyba: \[127.0.0.1\] tisk na $(printf '\r')\$"; }
check "no printer: the job gets the failure line" wait_for failed_line
printf '[setup]\r\nrawport=%s\r\nprinter=lintra-raw\r\n' "$PORT" | in_sb sh -c "cat > '$APP/lintra.ini'"

# /uninstall of the running service stops it, waits for it, then removes it;
# systemd is reloaded, so it no longer knows the unit.
check "the service runs before /uninstall" [ "$(in_sb systemctl show -P ActiveState lintrahost1)" = active ]
running_pid=$(main_pid)
out=$(in_sb "$EXE" /uninstall 2>&1); rc=$?
check "/uninstall reports success" [ "$rc" = 0 -a "$out" = "Service uninstalled successfully" ]
check "the unit file is gone" in_sb test ! -e /etc/systemd/system/lintrahost1.service
check "the service's process has ended" fails in_sb kill -0 "$running_pid"
check "the port is closed after /uninstall" port_closed
check "systemd no longer knows the unit" [ "$(in_sb systemctl show -P LoadState lintrahost1)" = not-found ]
check "systemd needs no reload" [ "$(in_sb systemctl show -P NeedDaemonReload lintrahost1)" != yes ]
out=$(in_sb "$EXE" /uninstall 2>&1); rc=$?
check "second /uninstall fails with 1060" \
  [ "$rc" = 1 -a "$(echo "$out" | tr -d '\r' | head -1)" = 'Service "lintrahost1" failed to uninstall with error: "System Error.  Code: 1060.' ]

# A folder the account, which exists now, cannot traverse.
in_sb mkdir -p /opt/closed
in_sb chmod 750 /opt/closed
refused_from /opt/closed/lintra "under a folder closed to the account" /opt/closed

# A job log with a second hard link is refused: it is neither given to the
# service account nor registered.
in_sb mkdir -p /opt/lintra-linked/lintrahost
in_sb cp "$BUILD/lintrahost/lintrahost" /opt/lintra-linked/lintrahost/lintrahost
in_sb sh -c 'printf "old\r\n" > /opt/lintra-linked/lintrahost/lintra.log && ln /opt/lintra-linked/lintrahost/lintra.log /opt/lintra-linked/other-name'
out=$(in_sb /opt/lintra-linked/lintrahost/lintrahost /install 2>&1); rc=$?
check "a job log with a second hard link: /install is refused" \
  [ "$rc" = 1 -a "$(echo "$out" | tr -d '\r' | head -1)" = 'Service "lintrahost1" failed to install with error: "System Error.  Code: 123.' ]
check "a job log with a second hard link: it stays root's" \
  [ "$(in_sb stat -c %U /opt/lintra-linked/lintrahost/lintra.log)" = root ]
check "a job log with a second hard link: no unit file" in_sb test ! -e /etc/systemd/system/lintrahost1.service

# The table of install folders. Each one: install, start, a job printed and
# logged, stop, uninstall. A port below 1024 in the settings gives the unit the
# one capability to bind it.
printed_from() {  # APP PORT
  local app=$1 port=$2 exe="$1/lintrahost/lintrahost" what=$3
  in_sb mkdir -p "$app/lintrahost"
  in_sb cp "$BUILD/lintrahost/lintrahost" "$exe"
  printf '[setup]\r\nrawport=%s\r\nprinter=lintra-raw\r\n' "$port" | in_sb sh -c 'cat > "$1/lintra.ini"' sh "$app"
  out=$(in_sb "$exe" /install 2>&1); rc=$?
  check "$what: /install succeeds" [ "$rc" = 0 -a "$out" = "Service installed successfully" ]
  if [ "$port" -lt 1024 ]; then
    check "$what: the unit may bind the port, nothing more" \
      grep -qx 'AmbientCapabilities=CAP_NET_BIND_SERVICE' <(in_sb cat /etc/systemd/system/lintrahost1.service)
    exposure=$(in_sb systemd-analyze security lintrahost1.service 2>/dev/null | sed -n 's/.*Overall exposure level for lintrahost1.service: \([0-9.]*\).*/\1/p')
    echo "# systemd-analyze security with CAP_NET_BIND_SERVICE: exposure $exposure"
    check "$what: systemd-analyze security still rates it 2.5 or less" awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.5) }'
  fi
  in_sb systemctl start lintrahost1; rc=$?
  check "$what: the service starts" [ "$rc" = 0 -a "$(in_sb systemctl show -P ActiveState lintrahost1)" = active ]
  { printf 'job from %s\n' "$what"; head -c 5000 /dev/urandom; } > "$job"
  in_sb bash -c "exec 3<>/dev/tcp/127.0.0.1/$port && cat '$job' >&3"
  check "$what: the job is printed" wait_for arrived
  check "$what: the job is logged" wait_for \
    "in_sb cat $(printf %q "$app/lintrahost/lintra.log") 2>/dev/null | grep -q 'OK: \[127.0.0.1\] [0-9]* bytů na lintra-raw'"
  in_sb systemctl stop lintrahost1
  out=$(in_sb "$exe" /uninstall 2>&1); rc=$?
  check "$what: /uninstall succeeds" [ "$rc" = 0 ]
}
# "%n" is a specifier systemd would replace (by the unit's name), "$HOME" a
# variable: each must reach the program path as it is, in the plain form of
# ExecStart and in the /bin/sh form that a quote or a backslash needs.
printed_from "/opt/lintra 100%n" $PORT "a folder with %n"
printed_from '/opt/lintra $HOME ${X}' $PORT 'a folder with $'
printed_from '/opt/lintra "quoted" $HOME ${X}' $PORT 'a folder with " and $'
printed_from '/opt/lintra\backslash 100%n' $PORT 'a folder with \ and %n'
printed_from "/opt/lintra's" 515 "a folder with ' and port 515"
printed_from "/opt/tiskárny" $PORT "a folder with non-ASCII letters"
rm -f "$job"

# Folders with a control character, or a name that is not UTF-8, are refused:
# the failure message, exit 1, no unit file, no registration.
refused=($'/opt/lintra\nExecStartPre=/bin/touch /opt/injected' "a newline"
         $'/opt/lintra\ttab' "a tab"
         $'/opt/lintra\xe1' "a name that is not UTF-8")
for ((i = 0; i < ${#refused[@]}; i += 2)); do
  name=${refused[i]}; what="a folder with ${refused[i+1]}"
  in_sb mkdir -p "$name/lintrahost"
  in_sb cp "$BUILD/lintrahost/lintrahost" "$name/lintrahost/lintrahost"
  out=$(in_sb "$name/lintrahost/lintrahost" /install 2>&1); rc=$?
  check "$what: /install is refused with the message and exit 1" \
    [ "$rc" = 1 -a "$(echo "$out" | tr -d '\r' | head -1)" = 'Service "lintrahost1" failed to install with error: "System Error.  Code: 123.' ]
  check "$what: no unit file" in_sb test ! -e /etc/systemd/system/lintrahost1.service
  check "$what: no registration" [ "$(in_sb systemctl show -P LoadState lintrahost1)" = not-found ]
  check "$what: no job log made" in_sb test ! -e "$name/lintrahost/lintra.log"
done
check "nothing was injected" in_sb test ! -e /opt/injected

end_checks
