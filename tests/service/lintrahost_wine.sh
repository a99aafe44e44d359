#!/bin/bash
# The Windows service program under Wine's service manager, printing through
# Wine's spooler into the private CUPS scheduler of the tests:
#   lintrahost_wine.sh BUILD_DIR CUPS_DIR WINE_RUN
# install from a folder with a blank (quoted command line, own process,
# automatic start), second install (1073), start, a job printed byte for byte
# and logged with CR LF, on the status page (a plain HTTP client), pause (jobs still print), continue, stop, a port in
# use at start (its reason in the service's exit codes), uninstall of the
# running service (stopped first), second uninstall (1060), a run by hand;
# then a
# table of install folders with the characters Wine allows in a folder name
# that a command line or systemd treat specially (each installs, starts and
# prints); printing without a spooler: socket:// with a copy folder, a folder
# named after /install (refused with the line to install again), the folder
# after /install.
set -uo pipefail
BUILD=${1:?build dir}; CUPS=${2:?cups dir}; WR=${3:?wine-run.sh}
. "$(cd "$(dirname "$0")" && pwd)/wine-service.sh"

# A server of our own, started with CUPS_SERVER, so Wine's service manager and
# the service it starts reach the private scheduler.
server -k >/dev/null 2>&1
trap 'server -k >/dev/null 2>&1' EXIT
w cmd /c exit 0 >/dev/null || { echo "not ok - wine prefix"; exit 1; }

PORT=$(free_port)
SPORT=$(free_port)
DIR="$LINTRA_WINEPREFIX/drive_c/Program Files/lintra test"
EXE='C:\Program Files\lintra test\lintrahost\lintrahost.exe'
mkdir -p "$DIR/lintrahost"
cp "$BUILD/lintrahost/lintrahost.exe" "$DIR/lintrahost/"
rm -f "$DIR/lintrahost/lintra.log"
printf '\xEF\xBB\xBF[setup]\r\nrawport=%s\r\nprinter=lintra-raw\r\nstatus=127.0.0.1:%s\r\n' "$PORT" "$SPORT" > "$DIR/lintra.ini"
state() { w "$CTL" lintrahost1 state | sed -n 's/^state=//p'; }

w "$EXE" /uninstall /silent >/dev/null 2>&1   # a leftover of an aborted run
out=$(w "$EXE" /install); rc=$?
check "/install reports success" [ "$rc" = 0 -a "$out" = "Service installed successfully" ]
out=$(w "$CTL" lintrahost1 config)
check "registered: own process, automatic start, quoted path" \
  [ "$out" = "type=16 start=2 error=1 bin=\"$EXE\"" ]
out=$(w "$EXE" /install); rc=$?
check "second /install fails with 1073" bash -c "[ $rc != 0 ] && grep -q 'Service \"lintrahost1\" failed to install with error: \"System Error.  Code: 1073.' <<<'$out'"

w "$CTL" lintrahost1 start >/dev/null
check "the service runs" wait_for '[ "$(state)" = 4 ]'
check "it listens on the port from lintra.ini" wait_for port_open

# Other tests print into the same queue meanwhile: a job is found by its bytes.
arrived() { local f; for f in "$CUPS/out/lintra-raw"/*.prn; do cmp -s "$1" "$f" && return 0; done; return 1; }
send_job() {  # FILE (unique content)
  exec 3<>"/dev/tcp/127.0.0.1/$PORT" && cat "$1" >&3 && exec 3>&-
  wait_for "arrived '$1'"
}
job=$BUILD/wine-service-job.bin
{ printf '\033%%-12345X@PJL\r\n\000%%!PS\n'; head -c 100000 /dev/urandom; } > "$job"
check "a job prints byte for byte" send_job "$job"
size=$(stat -c %s "$job")
check "lintra.log has the OK line with CR LF" wait_for \
  "grep -q \"OK: \\[127.0.0.1\\] $size bytů na lintra-raw\$(printf '\\r')\$\" '$DIR/lintrahost/lintra.log'"

# The status page, read with a plain HTTP client: the job is on it.
status_get() { /usr/bin/python3 "$(dirname "$0")/../status/statuscheck.py" get "http://127.0.0.1:$SPORT$1"; }
out=$(status_get /api/status)
check "the status page's JSON holds the printed job" \
  grep -q "\"bytes\":$size,\"durationSeconds\":[0-9.e-]*,\"result\":\"printed\"" <<<"$out"
out=$(status_get /)
check "the status page shows it" bash -c '[ "$(head -1 <<<"$1")" = 200 ] && grep -q ">vytištěno</td>" <<<"$1"' _ "$out"
check "healthz is 200 (the spool folder under ProgramData is writable)" \
  [ "$(status_get /healthz)" = $'200\nok' ]
programdata=$(w cmd /c echo %ProgramData% | tail -1 | sed 's/^[Cc]:\\//; s/\\/\//g')
check "the history is kept in the spool folder %ProgramData%\\lintra\\spool ($programdata)" wait_for \
  "[ -s '$LINTRA_WINEPREFIX/drive_c/$programdata/lintra/spool/status-history.txt' ]"

w "$CTL" lintrahost1 pause >/dev/null
check "pause: the service is paused" wait_for '[ "$(state)" = 7 ]'
{ printf 'paused\n'; head -c 5000 /dev/urandom; } > "$job"
check "a job sent while paused prints" send_job "$job"
check "and is logged" wait_for "[ \$(grep -c 'OK: ' '$DIR/lintrahost/lintra.log') = 2 ]"
w "$CTL" lintrahost1 continue >/dev/null
check "continue: the service runs" wait_for '[ "$(state)" = 4 ]'
w "$CTL" lintrahost1 stop >/dev/null
check "stop: the service is stopped" wait_for '[ "$(state)" = 1 ]'
check "the port is closed" wait_for '! port_open'

# The holder binds as servers do (SO_REUSEADDR): the jobs sent before may
# leave connections in TIME_WAIT on the port.
/usr/bin/python3 -c "import socket,time; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(('0.0.0.0',$PORT)); s.listen(); time.sleep(20)" &
holder=$!
wait_for port_open
w "$CTL" lintrahost1 start >/dev/null
check "with the port in use the service ends stopped" wait_for '[ "$(state)" = 1 ]'
check "its exit codes say why" \
  [ "$(w "$CTL" lintrahost1 failure)" = "failure=Socket Error # 10048
Address already in use." ]
kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null

# /uninstall of the running service stops it first and waits for it.
w "$CTL" lintrahost1 start >/dev/null
check "the service runs again" wait_for '[ "$(state)" = 4 ]'
wait_for port_open
out=$(w "$EXE" /uninstall); rc=$?
check "/uninstall reports success" [ "$rc" = 0 -a "$out" = "Service uninstalled successfully" ]
port_closed() { ! port_open; }
check "/uninstall of the running service closed its port" port_closed
not_registered() { ! w "$CTL" lintrahost1 config >/dev/null 2>&1; }
check "and removed it" not_registered
out=$(w "$EXE" /uninstall); rc=$?
check "second /uninstall fails with 1060" bash -c "[ $rc != 0 ] && grep -q 'Service \"lintrahost1\" failed to uninstall with error: \"System Error.  Code: 1060.' <<<'$out'"

start=$(date +%s)
out=$(timeout 60 "$WR" "$EXE" 2>&1); rc=$?
check "run by hand: it ends with a failure and shows nothing" [ "$rc" != 0 -a "$rc" != 124 -a -z "$out" ]
echo "  (run by hand took $(( $(date +%s) - start )) s)"

# The table of install folders: install, start, a job printed and logged,
# stop, uninstall.
printed_from() {  # FOLDER NAME under C:\, WHAT
  local dir="$LINTRA_WINEPREFIX/drive_c/$1" exe="C:\\$1\\lintrahost\\lintrahost.exe" what=$2 out rc
  mkdir -p "$dir/lintrahost"
  cp "$BUILD/lintrahost/lintrahost.exe" "$dir/lintrahost/"
  printf '[setup]\r\nrawport=%s\r\nprinter=lintra-raw\r\nstatus=127.0.0.1:0\r\n' "$PORT" > "$dir/lintra.ini"
  out=$(w "$exe" /install); rc=$?
  check "$what: /install succeeds" [ "$rc" = 0 -a "$out" = "Service installed successfully" ]
  out=$(w "$CTL" lintrahost1 config)
  check "$what: the command line is the program path" [ "$out" = "type=16 start=2 error=1 bin=\"$exe\"" -o "$out" = "type=16 start=2 error=1 bin=$exe" ]
  w "$CTL" lintrahost1 start >/dev/null
  # Each look at the state is a program run under Wine: on a loaded machine
  # a start that takes a few seconds is a few dozen looks.
  check "$what: the service runs" wait_for '[ "$(state)" = 4 ]' 600
  { printf 'job from %s\n' "$what"; head -c 5000 /dev/urandom; } > "$job"
  check "$what: the job prints" send_job "$job"
  check "$what: the job is logged" wait_for "grep -q 'OK: \[127.0.0.1\] [0-9]* bytů na lintra-raw' $(printf %q "$dir/lintrahost/lintra.log")"
  w "$CTL" lintrahost1 stop >/dev/null
  check "$what: the service stops" wait_for '[ "$(state)" = 1 ]' 600
  out=$(w "$exe" /uninstall); rc=$?
  check "$what: /uninstall succeeds" [ "$rc" = 0 ]
  rm -rf "$dir"
}
printed_from 'lintra 100%' 'a folder with %'
printed_from 'lintra $HOME' 'a folder with $'
printed_from "lintra's" "a folder with '"
printed_from 'tiskárny' 'a folder with non-ASCII letters'

# The service manager would expand %SystemRoot% in the registered command
# line: such a folder is refused, nothing is registered.
dir="$LINTRA_WINEPREFIX/drive_c/lintra %SystemRoot% x"
mkdir -p "$dir/lintrahost"
cp "$BUILD/lintrahost/lintrahost.exe" "$dir/lintrahost/"
out=$(w 'C:\lintra %SystemRoot% x\lintrahost\lintrahost.exe' /install); rc=$?
check "a folder with %SystemRoot%: /install is refused with 123" \
  bash -c "[ $rc = 1 ] && grep -q 'Service \"lintrahost1\" failed to install with error: \"System Error.  Code: 123.' <<<'$out'"
check "a folder with %SystemRoot%: nothing is registered" not_registered
rm -rf "$dir"


# Printing without a spooler: socket:// to a sink with a copy folder, then a
# folder target. The service writes the paths /install recorded, no others.
SINK_PORT=$(free_port)
SINK=$BUILD/wine-service-sink
COPIES="$LINTRA_WINEPREFIX/drive_c/lintra copies"
JOBS="$LINTRA_WINEPREFIX/drive_c/lintra jobs"
rm -rf "$SINK" "$COPIES" "$JOBS"; mkdir -p "$SINK" "$COPIES" "$JOBS"
/usr/bin/python3 "$(cd "$(dirname "$0")" && pwd)/../support/tcpsink.py" 127.0.0.1 "$SINK_PORT" "$SINK" &
sink=$!
targets() { printf '[setup]\r\nrawport=%s\r\nprinter=%s\r\ncopy=%s\r\n' "$PORT" "$1" "${2:-}" > "$DIR/lintra.ini"; }
logged() { grep -qF -- "$1" "$DIR/lintrahost/lintra.log"; }
send_only() { exec 3<>"/dev/tcp/127.0.0.1/$PORT" && cat "$job" >&3 && exec 3>&-; }
# The one .prn file in a folder is the job, byte for byte.
holds_job() { local f=("$1"/*.prn); [ ${#f[@]} = 1 ] && cmp -s "$job" "${f[0]}"; }
start_service() { w "$CTL" lintrahost1 start >/dev/null; wait_for '[ "$(state)" = 4 ]' && wait_for port_open; }
stop_service() { w "$CTL" lintrahost1 stop >/dev/null; wait_for '[ "$(state)" = 1 ]'; }
targets "socket://127.0.0.1:$SINK_PORT" 'C:\lintra copies'
w "$EXE" /install /silent >/dev/null
check "socket:// and copy=: the service runs" start_service
{ printf 'to the sink\n'; head -c 300000 /dev/urandom; } > "$job"
send_only
check "socket://: the sink got the job byte for byte" wait_for "cmp -s '$job' '$SINK/job-1.bin'"
check "socket://: the line names the target as written" \
  wait_for "logged 'OK: [127.0.0.1] $(stat -c %s "$job") bytů na socket://127.0.0.1:$SINK_PORT'"
check "copy=: the copy folder holds the job byte for byte" holds_job "$COPIES"
stop_service
targets 'file:C:\lintra jobs'
start_service
{ printf 'to a folder named later\n'; head -c 1000 /dev/urandom; } > "$job"
send_only
check "a folder named after /install: the job fails with the line to install again" wait_for \
  "logged 'Chyba: [127.0.0.1] tisk na file:C:\lintra jobs (C:\lintra jobs was not named in lintra.ini when the service was installed: install the service again (lintrahost /install) to let it write there)'"
check "a folder named after /install: nothing is written there" [ -z "$(ls -A "$JOBS")" ]
stop_service
w "$EXE" /uninstall /silent >/dev/null
w "$EXE" /install /silent >/dev/null
check "a folder target after /install: the service runs" start_service
{ printf 'to a folder\n'; head -c 200000 /dev/urandom; } > "$job"
send_only
check "a folder target: the job is logged" \
  wait_for "logged 'OK: [127.0.0.1] $(stat -c %s "$job") bytů na file:C:\lintra jobs'"
check "a folder target: the job is one file there, byte for byte" holds_job "$JOBS"
files=$(ls -A "$JOBS")
one_job_file() { [[ $files =~ ^[0-9]{8}-[0-9]{6}-[0-9]+-127\.0\.0\.1\.prn$ ]]; }
check "a folder target: named <yyyymmdd-hhmmss>-<number>-127.0.0.1.prn ($files)" one_job_file
stop_service
w "$EXE" /uninstall /silent >/dev/null
# Targets /install refuses: nothing is registered.
refused=('file:relative' 'relative' 'it is not an absolute path of printable characters'
         'file:C:\windows\temp' 'C:\windows\temp' "it lies in the system's folder C:\windows")
for ((i = 0; i < ${#refused[@]}; i += 3)); do
  targets "${refused[i]}"
  out=$(w "$EXE" /install); rc=$?
  check "${refused[i]}: /install is refused with the reason" \
    [ "$rc" = 1 -a "$out" = "Service \"lintrahost1\" cannot be installed: lintra.ini names ${refused[i+1]} to print to, and ${refused[i+2]}. Name another folder or device there and run /install again." ]
  check "${refused[i]}: nothing is registered" not_registered
done
kill "$sink" 2>/dev/null; wait "$sink" 2>/dev/null
rm -rf "$SINK" "$COPIES" "$JOBS" "$job"

end_checks
