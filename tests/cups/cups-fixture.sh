#!/bin/bash
# A private CUPS scheduler for the tests.
#
#   cups-fixture.sh start DIR   write the configuration under DIR, start cupsd
#                               listening only on DIR/run/cups.sock, add the raw
#                               queues "lintra-raw" (default) and "Kancelář",
#                               and return once both accept jobs
#   cups-fixture.sh stop DIR    stop that cupsd by its pid file and wait for it
#   cups-fixture.sh pending DIR TITLE
#                               print the ids of the jobs not yet completed
#                               whose name contains TITLE
#
# Clients reach the scheduler with CUPS_SERVER=DIR/run/cups.sock. Each queue's
# device is the "capture" backend, which writes every job to
# DIR/out/<folder>/<job id>-<title>.prn (title reduced to [A-Za-z0-9._-]),
# through a hidden temporary file renamed into place once the job is complete.
#
# Needs root and the Debian packages cups-daemon and cups-client. No TCP port
# is opened and nothing is written outside DIR, so parallel runs never collide.
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR | pending DIR TITLE" >&2; exit 2; }
[ $# -ge 2 ] || usage
cmd=$1
if [ "$cmd" = start ]; then mkdir -p "$2"; fi
if [ ! -d "$2" ]; then
  [ "$cmd" = stop ] && exit 0 # nothing was started there
  echo "cups-fixture: no folder $2" >&2; exit 1
fi
DIR=$(cd "$2" && pwd -P)
SOCK="$DIR/run/cups.sock"
PIDFILE="$DIR/state/cupsd.pid"
export CUPS_SERVER="$SOCK"
# cupsd and lpadmin live in /usr/sbin, which a root shell may lack.
export PATH="$PATH:/usr/sbin:/sbin"
# Keep every helper's temporary files inside DIR.
export TMPDIR="$DIR/spool/tmp"

STARTED=
die() {
  echo "cups-fixture: $*" >&2
  # A scheduler that came up half-way is not left running.
  if [ -n "$STARTED" ]; then STARTED=; stop_cupsd || true; fi
  exit 1
}

stop_cupsd() {
  [ -s "$PIDFILE" ] || return 0
  local pid
  pid=$(cat "$PIDFILE")
  if kill -0 "$pid" 2>/dev/null && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = cupsd ]; then
    kill -TERM "$pid"
    for _ in $(seq 1 200); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "cups-fixture: cupsd $pid did not stop" >&2
      return 1
    fi
  fi
  rm -f "$PIDFILE"
}

case "$cmd" in
stop)
  stop_cupsd
  exit 0
  ;;
pending)
  [ $# -eq 3 ] || usage
  # A job's control file (spool/cNNNNN, written at once: DirtyCleanInterval 0)
  # holds its attributes, the job name among them.
  lpstat -W not-completed -o | while read -r job _; do
    id=${job##*-}
    ctl=$(printf '%s/spool/c%05d' "$DIR" "$id")
    if [ -f "$ctl" ] && grep -aqF -- "$3" "$ctl"; then echo "$job"; fi
  done
  exit 0
  ;;
start) ;;
*) usage ;;
esac

[ "$(id -u)" -eq 0 ] || die "must run as root"
command -v cupsd >/dev/null || die "cupsd not found (package cups-daemon)"
command -v lpadmin >/dev/null || die "lpadmin not found (package cups-client)"
# sockaddr_un holds 108 bytes including the terminating zero.
[ ${#SOCK} -lt 108 ] || die "socket path too long: $SOCK"

# A scheduler left over from an earlier run is stopped; its state is wiped.
stop_cupsd
rm -rf "${DIR:?}"/{sbin,conf,serverbin,spool,cache,state,log,run,out}
mkdir -p "$DIR"/{sbin,conf,serverbin/backend,serverbin/filter,serverbin/daemon,spool/tmp,cache,state,log,run}
mkdir -p "$DIR/out/lintra-raw" "$DIR/out/kancelar"
ln -s /usr/lib/cups/daemon/cups-exec "$DIR/serverbin/daemon/cups-exec"
# A copy of the scheduler: Debian's AppArmor profile for /usr/sbin/cupsd
# would keep it from reading a configuration outside /etc/cups.
cp "$(command -v cupsd)" "$DIR/sbin/cupsd"
CUPSD="$DIR/sbin/cupsd"

cat > "$DIR/conf/cups-files.conf" <<EOF
ServerRoot $DIR/conf
ServerBin $DIR/serverbin
DataDir /usr/share/cups
RequestRoot $DIR/spool
TempDir $DIR/spool/tmp
CacheDir $DIR/cache
StateDir $DIR/state
ErrorLog $DIR/log/error_log
AccessLog $DIR/log/access_log
PageLog $DIR/log/page_log
Printcap $DIR/run/printcap
SystemGroup root
EOF

cat > "$DIR/conf/cupsd.conf" <<EOF
LogLevel info
MaxLogSize 0
Listen $SOCK
Browsing No
WebInterface No
DefaultAuthType None
PreserveJobFiles No
PreserveJobHistory No
DirtyCleanInterval 0
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF

# The capture backend. Without arguments it describes itself (device
# discovery); with them it copies the job (argv[6], or stdin) unchanged.
cat > "$DIR/serverbin/backend/capture" <<'EOF'
#!/bin/sh
if [ $# -eq 0 ]; then echo 'file capture "Unknown" "Capture job bytes to files"'; exit 0; fi
umask 022
# A blank is no URI character: the folder comes with "%20" for a blank and
# "%25" for a percent sign (see uri_path below).
dir=$(printf '%s' "${DEVICE_URI#capture:}" | sed 's/%20/ /g; s/%25/%/g')
case "$dir" in /*) ;; *) echo "ERROR: bad device URI $DEVICE_URI" >&2; exit 1 ;; esac
title=$(printf '%s' "$3" | LC_ALL=C tr -c 'A-Za-z0-9._-' '_')
tmp="$dir/.$1.part"
if [ $# -ge 6 ]; then cat -- "$6" > "$tmp" || exit 1; else cat > "$tmp" || exit 1; fi
mv -f -- "$tmp" "$dir/$1-$title.prn" || exit 1
exit 0
EOF
# Not world-executable: cupsd runs such a backend as root, so it may write DIR.
chmod 0700 "$DIR/serverbin/backend/capture"

"$CUPSD" -t -c "$DIR/conf/cupsd.conf" -s "$DIR/conf/cups-files.conf" >"$DIR/log/check" 2>&1 ||
  { cat "$DIR/log/check" >&2; die "configuration refused"; }

# In daemon mode cupsd returns once it listens and writes its pid file.
"$CUPSD" -c "$DIR/conf/cupsd.conf" -s "$DIR/conf/cups-files.conf"
STARTED=1
for _ in $(seq 1 200); do
  lpstat -r 2>/dev/null | grep -qx 'scheduler is running' && break
  sleep 0.05
done
lpstat -r 2>/dev/null | grep -qx 'scheduler is running' || die "scheduler did not start (see $DIR/log)"

# Raw queues (no model): the bytes reach the backend unchanged. A URI holds
# no blanks: the capture folder goes in percent-encoded.
uri_path() { local p=${1//%/%25}; printf '%s' "${p// /%20}"; }
lpadmin -p lintra-raw -E -v "capture:$(uri_path "$DIR/out/lintra-raw")" -D "lintra raw test queue" ||
  die "cannot add the queue lintra-raw"
lpadmin -p "Kancelář" -E -v "capture:$(uri_path "$DIR/out/kancelar")" -D "Kancelář – 2. patro" ||
  die "cannot add the queue Kancelář"
lpadmin -d lintra-raw || die "cannot make lintra-raw the default"

for _ in $(seq 1 200); do
  accepting=$(lpstat -a 2>/dev/null | grep -c ' accepting requests' || true)
  [ "$accepting" -eq 2 ] && break
  sleep 0.05
done
[ "$accepting" -eq 2 ] || die "queues do not accept jobs: $(lpstat -a 2>&1)"
[ -s "$PIDFILE" ] || die "no pid file"
echo "cupsd $(cat "$PIDFILE") on $SOCK; default $(lpstat -d)"
