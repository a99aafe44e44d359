#!/usr/bin/env bash
# Runs lintradesk from the build tree, ready to print.
#
#   bash tools/run-desktop.sh         install what is needed, build the linux
#                                     preset, start lintradesk listening on 9100
#   bash tools/run-desktop.sh stop    stop everything the first command started
#
# Where the machine has no printer, a private CUPS scheduler is started first
# (folder build/linux/run-desktop/cups) and its capture queue "lintra-raw" is
# selected: every job lands as a file in build/linux/run-desktop/cups/out/lintra-raw/.
# Where there is no display, lintradesk runs on a virtual X display (Xvfb, with
# a window manager and a tray) whose screen can be captured with
# "import -display :N -window root shot.png".
#
# The settings file build/linux/lintra.ini is written anew with the printer
# and "automaticky spustit server" ticked, so the listener runs at once.
# Needs root (it installs Debian packages and the private scheduler runs as root).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/linux"
state="$build/run-desktop"
cups="$state/cups"
fixture="$root/tests/cups/cups-fixture.sh"
port=9100

stop_pid() {  # NAME: stop the process whose pid file is $state/NAME.pid
  local file="$state/$1.pid" pid
  [ -s "$file" ] || return 0
  pid=$(cat "$file")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
  fi
  rm -f "$file"
}

if [ "${1:-}" = stop ]; then
  stop_pid lintradesk
  stop_pid trayer
  stop_pid openbox
  stop_pid xvfb
  [ -d "$cups" ] && bash "$fixture" stop "$cups"
  rm -f "$state/display"
  echo "stopped"
  exit 0
fi
[ $# -eq 0 ] || { echo "usage: $0 [stop]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "run-desktop: must run as root" >&2; exit 1; }

# 1. Packages: the build's, plus netcat for sending a job and, without a
#    display, a virtual one.
bash "$root/tools/install-deps.sh"
extra=(netcat-openbsd)
[ -n "${DISPLAY:-}" ] || extra+=(xvfb openbox trayer x11-utils imagemagick)
missing=()
for p in "${extra[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi

# 2. Build the two programs (not the tests).
cd "$root"
cmake --preset linux
cmake --build --preset linux --target lintradesk lintrahost

# 3. A printer: the system's default one, or a private capture queue.
bash "$0" stop >/dev/null
mkdir -p "$state"
printer=""
if lpstat -d 2>/dev/null | grep -q 'system default destination:'; then
  printer=$(lpstat -d | sed 's/^system default destination: //')
  echo "printing to the system's default printer: $printer"
else
  bash "$fixture" start "$cups"
  export CUPS_SERVER="$cups/run/cups.sock"
  printer=lintra-raw
fi

# 4. The settings: that printer, port 9100, auto-start ticked.
printf '\xEF\xBB\xBF[setup]\r\nrawport=%s\r\nprinter=%s\r\nautospustitchb=1\r\npospustenichb=0\r\n\r\n' \
  "$port" "$printer" > "$build/lintra.ini"

# 5. A display.
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 140); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
  export DISPLAY=":$n"
  Xvfb "$DISPLAY" -screen 0 1024x640x24 -nolisten tcp >"$state/xvfb.log" 2>&1 &
  echo $! > "$state/xvfb.pid"
  for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
  openbox >"$state/openbox.log" 2>&1 &
  echo $! > "$state/openbox.pid"
  trayer --edge bottom --align right --widthtype pixel --width 120 --height 28 \
    --SetDockType true --transparent false >"$state/trayer.log" 2>&1 &
  echo $! > "$state/trayer.pid"
  sleep 0.5
  echo "$DISPLAY" > "$state/display"
fi

# 6. lintradesk. It runs only once the port is served by it: every socket
#    listening on the port is one of its own (another program's listener
#    there would take the jobs, and lintradesk shows "Socket Error # 10048").
listening_inodes() {  # PORT: the inodes of the TCP sockets listening on it (IPv4 and IPv6)
  local hex
  hex=$(printf '%04X' "$1")
  awk -v p=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { print $10 }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
owns_socket() {  # PID INODE
  local fd
  for fd in /proc/"$1"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$2]" ] && return 0
  done
  return 1
}
owner_of() {  # INODE: the pid and name of the process that holds the socket, else "?"
  local fd pid
  for fd in /proc/[0-9]*/fd/*; do
    if [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$1]" ]; then
      pid=${fd#/proc/}; pid=${pid%%/*}
      echo "pid $pid, $(cat "/proc/$pid/comm" 2>/dev/null)"
      return
    fi
  done
  echo "?"
}
served_by() {  # PID: every listener on $port is the process's own, and there is one
  local inode any=""
  for inode in $(listening_inodes "$port"); do
    owns_socket "$1" "$inode" || return 1
    any=1
  done
  [ -n "$any" ]
}
fail() {  # REASON: say it, stop what was started, fail
  echo "run-desktop: lintradesk does not run: $*" >&2
  bash "$0" stop >/dev/null
  exit 1
}
mkdir -p "$state/xdg" && chmod 700 "$state/xdg"
XDG_RUNTIME_DIR="$state/xdg" XDG_STATE_HOME="$state/state" "$build/lintradesk" >"$state/lintradesk.log" 2>&1 &
pid=$!
echo "$pid" > "$state/lintradesk.pid"
for _ in $(seq 1 100); do
  served_by "$pid" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if ! kill -0 "$pid" 2>/dev/null; then
  fail "it ended at once; its output: $(tail -5 "$state/lintradesk.log")"
fi
if ! served_by "$pid"; then
  others=$(for inode in $(listening_inodes "$port"); do
             owns_socket "$pid" "$inode" || owner_of "$inode"
           done | sort -u | paste -sd ';' | sed 's/;/; /g')
  if [ -n "$others" ]; then
    fail "port $port is held by another program ($others); stop it, or choose another port"
  fi
  fail "it does not listen on port $port after 10 s"
fi

echo
echo "lintradesk runs (pid $pid, display $DISPLAY), listening on port $port,"
echo "printing to \"$printer\"."
echo "  send a job:    nc -N localhost $port < FILE"
[ -z "$printer" ] || [ "$printer" != lintra-raw ] ||
  echo "  its file:      $cups/out/lintra-raw/<job id>-RAW_Network_Print.prn"
[ -s "$state/display" ] && echo "  see the window: import -display $DISPLAY -window root shot.png"
echo "  stop it all:   bash tools/run-desktop.sh stop"
