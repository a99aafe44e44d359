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
printf '\xEF\xBB\xBF[setup]\r\nrawport=9100\r\nprinter=%s\r\nautospustitchb=1\r\npospustenichb=0\r\n\r\n' \
  "$printer" > "$build/lintra.ini"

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

# 6. lintradesk.
mkdir -p "$state/xdg" && chmod 700 "$state/xdg"
XDG_RUNTIME_DIR="$state/xdg" "$build/lintradesk" >"$state/lintradesk.log" 2>&1 &
echo $! > "$state/lintradesk.pid"
for _ in $(seq 1 100); do
  (exec 3<>/dev/tcp/127.0.0.1/9100) 2>/dev/null && break
  sleep 0.1
done

echo
echo "lintradesk runs (pid $(cat "$state/lintradesk.pid"), display $DISPLAY), listening on port 9100,"
echo "printing to \"$printer\"."
echo "  send a job:    nc -N localhost 9100 < FILE"
[ -z "$printer" ] || [ "$printer" != lintra-raw ] ||
  echo "  its file:      $cups/out/lintra-raw/<job id>-RAW_Network_Print.prn"
[ -s "$state/display" ] && echo "  see the window: import -display $DISPLAY -window root shot.png"
echo "  stop it all:   bash tools/run-desktop.sh stop"
