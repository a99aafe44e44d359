#!/bin/bash
# lintrahost serving three printers on three ports under a real systemd
# (booted in a namespace sandbox), each printer a capture queue of a private
# CUPS scheduler of this test's own, announced through the sandbox's own
# Avahi daemon:
#   ports_systemd.sh BUILD_DIR SANDBOX_SCRIPT CUPS_FIXTURE
# every job lands byte for byte in its own port's queue and its line names
# that printer; the port with an allow list refuses the client, whose job
# lands nowhere; Avahi shows one instance per port and none after the stop;
# a further port in use fails the whole start, naming the port.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"
BUILD=${1:?build dir}; SB=${2:?sandbox script}; FIXTURE=${3:?cups fixture}
TESTS=$(cd "$(dirname "$SB")/.." && pwd)
STATE=$BUILD/systemd-ports
# A scheduler of its own: the third queue added here is seen by no other test.
CUPS=$BUILD/cups-ports
APP=/opt/lintra-ports
EXE=$APP/lintrahost/lintrahost
in_sb() { "$SB" exec "$STATE" "$@"; }
fails() { ! "$@"; }

cleanup() {
  "$SB" stop "$STATE" >/dev/null 2>&1
  bash "$FIXTURE" stop "$CUPS" >/dev/null 2>&1
  rm -rf "$CUPS" "$BUILD"/ports-job-*.bin
}
trap cleanup EXIT

bash "$FIXTURE" start "$CUPS" >/dev/null || { echo "not ok - the private scheduler did not start"; exit 1; }
mkdir -p "$CUPS/out/third"
# A device URI holds no blanks: the folder goes in percent-encoded.
CUPS_SERVER=$CUPS/run/cups.sock PATH=$PATH:/usr/sbin \
  lpadmin -p tretí -E -v "capture:$(printf '%s' "$CUPS/out/third" | sed 's/%/%25/g; s/ /%20/g')" -D "third queue" ||
  { echo "not ok - cannot add the third queue"; exit 1; }

SANDBOX_BIND="$BUILD"$'\n'"$TESTS" "$SB" start "$STATE" >/dev/null || { echo "not ok - sandbox did not boot"; exit 1; }
sandbox_uses_cups "$CUPS"
# Loopback carries mDNS once it is marked multicast: the sandbox's Avahi
# announces on it.
in_sb ip link set lo multicast on
in_sb systemctl start avahi-daemon.service
check "the sandbox's avahi-daemon runs" wait_for "[ \"\$(in_sb systemctl show -P ActiveState avahi-daemon)\" = active ]"

P1=$(free_port in_sb); P2=$(free_port in_sb); P3=$(free_port in_sb)
while [ "$P2" = "$P1" ]; do P2=$(free_port in_sb); done
while [ "$P3" = "$P1" ] || [ "$P3" = "$P2" ]; do P3=$(free_port in_sb); done
in_sb mkdir -p "$APP/lintrahost"
in_sb cp "$BUILD/lintrahost/lintrahost" "$EXE"
write_ini() {
  printf '\xEF\xBB\xBF[setup]\r\nrawport=%s\r\nprinter=lintra-raw\r\n[port %s]\r\nprinter=Kancelář\r\n[port %s]\r\nprinter=tretí\r\nallow=%s\r\n' \
    "$P1" "$P2" "$P3" "$1" | in_sb sh -c "cat > '$APP/lintra.ini'"
}
write_ini "127.0.0.1"
sanitizer_dropin "$BUILD"
out=$(in_sb "$EXE" /install 2>&1)
check "/install succeeds" [ "$out" = "Service installed successfully" ]
in_sb systemctl start lintrahost1; rc=$?
check "the service with three ports starts" [ "$rc" = 0 -a "$(in_sb systemctl show -P ActiveState lintrahost1)" = active ]

# One job per port, and one to the third port from an address its allow list
# refuses (another loopback address, 127.0.0.2).
send() {  # PORT FILE [SOURCE]
  in_sb /usr/bin/python3 -c 'import socket, sys
s = socket.socket()
s.bind((sys.argv[3], 0))
s.connect(("127.0.0.1", int(sys.argv[1])))
s.sendall(open(sys.argv[2], "rb").read())
s.close()' "$1" "$2" "${3:-127.0.0.1}"
}
arrived() {  # FOLDER FILE
  local f; for f in "$CUPS/out/$1"/*.prn; do cmp -s "$2" "$f" && return 0; done; return 1
}
n=0
for target in "$P1 lintra-raw lintra-raw" "$P2 kancelar Kancelář" "$P3 third tretí"; do
  set -- $target; n=$((n+1))
  job=$BUILD/ports-job-$n.bin
  { printf 'job %s for %s\n' "$n" "$3"; head -c $((100000 + n)) /dev/urandom; } > "$job"
  send "$1" "$job"
  check "port $1: the job lands byte for byte in the queue $3" wait_for "arrived $2 '$job'"
  check "port $1: the line names $3" wait_for \
    "in_sb cat '$APP/lintrahost/lintra.log' | grep -q \"OK: \\[127.0.0.1\\] $(stat -c %s "$job") bytů na $3\$(printf '\\r')\$\""
done
refused=$BUILD/ports-job-refused.bin
printf 'refused client' > "$refused"
send "$P3" "$refused" 127.0.0.2
check "the refused client's job gets the failure line naming tretí" wait_for \
  "in_sb cat '$APP/lintrahost/lintra.log' | grep -q 'Chyba: \[127.0.0.2\] tisk na tretí'"
printed_anywhere() { local f; for f in "$CUPS"/out/*/*.prn; do cmp -s "$1" "$f" && return 0; done; return 1; }
check "the refused client's job is in no queue" fails printed_anywhere "$refused"
for queue in lintra-raw kancelar third; do
  check "the queue $queue holds its one job and no other" [ "$(ls "$CUPS/out/$queue" | wc -l)" = 1 ]
done

# One DNS-SD instance per port, "<printer> on <computer>".
browse() { in_sb avahi-browse -rpt _pdl-datastream._tcp 2>/dev/null | awk -F';' '$1 == "=" && $3 == "IPv4" { print $9 }' | sort -un | tr '\n' ' '; }
expected=$(printf '%s\n' "$P1" "$P2" "$P3" | sort -n | tr '\n' ' ')
check "avahi-browse shows three instances on the three ports" wait_for "[ \"\$(browse)\" = '$expected' ]" 150
names=$(in_sb avahi-browse -pt _pdl-datastream._tcp 2>/dev/null | awk -F';' '$1 == "+" && $3 == "IPv4" { print $4 }' | sort -u)
check "their names are the printers' (\"<printer> on <computer>\")" \
  [ "$(echo "$names" | sed 's/\\032/ /g; s/ on .*//' | sort | tr '\n' ' ')" = "Kancel\\195\\161\\197\\153 lintra-raw tret\\195\\173 " ]

in_sb systemctl stop lintrahost1
check "the stop ends the service" [ "$(in_sb systemctl show -P ActiveState lintrahost1)" = inactive ]
check "every instance is withdrawn at the stop" wait_for "[ -z \"\$(browse)\" ]" 150
for p in "$P1" "$P2" "$P3"; do
  check "port $p is closed after the stop" bash -c "! $SB exec '$STATE' bash -c 'exec 3<>/dev/tcp/127.0.0.1/$p' 2>/dev/null"
done

# A further port in use: nothing listens, the journal names the port.
# The holder binds as servers do (SO_REUSEADDR): the jobs sent before may
# leave connections in TIME_WAIT on the port.
in_sb sh -c "setsid /usr/bin/python3 -c 'import socket,time; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind((\"0.0.0.0\",$P3)); s.listen(); time.sleep(30)' >/dev/null 2>&1 &"
# Only once it listens (a loaded machine starts it slowly).
check "another program holds port $P3" wait_for "in_sb bash -c 'exec 3<>/dev/tcp/127.0.0.1/$P3' 2>/dev/null" 600
in_sb systemctl start lintrahost1 >/dev/null 2>&1; rc=$?
check "a further port in use fails the start" [ "$rc" != 0 -a "$(in_sb systemctl show -P ActiveState lintrahost1)" = failed ]
check "the journal names the port" wait_for \
  "in_sb journalctl -q -t lintrahost1 --no-pager 2>/dev/null | grep -q 'Service failed on start: Port $P3: Socket Error # 10048'"
check "the first port is not left open" bash -c "! $SB exec '$STATE' bash -c 'exec 3<>/dev/tcp/127.0.0.1/$P1' 2>/dev/null"
in_sb pkill -f 'time[.]sleep[(]30' || true
in_sb "$EXE" /uninstall /silent

end_checks
