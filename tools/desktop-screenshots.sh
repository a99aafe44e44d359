#!/usr/bin/env bash
# Screenshots of lintradesk on a virtual X display with a window manager and a
# real tray: the three pages and the tray balloon after minimizing.
#
#   bash tools/desktop-screenshots.sh [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR holds a built lintradesk (default build/linux), OUT_DIR receives
# the PNG files (default docs/screenshots). A private CUPS scheduler supplies
# the printers. Packages: xvfb openbox trayer xdotool x11-utils imagemagick,
# plus cups-daemon and cups-client. Needs root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/linux}" && pwd)
out=$(mkdir -p "${2:-$root/docs/screenshots}" && cd "${2:-$root/docs/screenshots}" && pwd)
work="$build/screenshots"
pids=()

cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  bash "$root/tests/cups/cups-fixture.sh" stop "$work/cups" >/dev/null 2>&1 || true
  rm -rf "$work/app" "$work/xdg"
}
trap cleanup EXIT

rm -rf "$work" && mkdir -p "$work/app" "$work/xdg" && chmod 700 "$work/xdg"
bash "$root/tests/cups/cups-fixture.sh" start "$work/cups" >/dev/null
export CUPS_SERVER="$work/cups/run/cups.sock"

# The program in a folder of its own, with its settings and an old log file.
cp "$build/lintradesk" "$work/app/"
# A port that nothing listens on.
while :; do
  port=$(shuf -i 20000-60000 -n 1)
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
printf '\xEF\xBB\xBF[setup]\r\nrawport=%s\r\nprinter=Kancelář\r\nautospustitchb=1\r\npospustenichb=0\r\n\r\n' \
  "$port" > "$work/app/lintra.ini"
printf '\xEF\xBB\xBF4.3.24 9:12:44 OK: [192.168.1.20] 51234 bytů na Kancelář\r\n4.3.24 9:40:02 Chyba: [192.168.1.31] tisk na HP-sklad\r\n' \
  > "$work/app/lintra.log"

for n in $(seq 90 140); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
export DISPLAY=":$n"
Xvfb "$DISPLAY" -screen 0 640x400x24 -nolisten tcp >"$work/xvfb.log" 2>&1 & pids+=($!)
for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
xsetroot -solid '#3a6ea5' 2>/dev/null || true
openbox >"$work/openbox.log" 2>&1 & pids+=($!)
sleep 0.5
trayer --edge bottom --align right --widthtype pixel --width 90 --height 28 \
  --SetDockType true --transparent false --tint 0xdddddd >"$work/trayer.log" 2>&1 & pids+=($!)
sleep 0.5

XDG_RUNTIME_DIR="$work/xdg" "$work/app/lintradesk" >"$work/lintradesk.log" 2>&1 & pids+=($!)
win=""
for _ in $(seq 1 100); do
  win=$(xdotool search --name '^lintradesk, ' 2>/dev/null | head -1) && [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "no lintradesk window" >&2; cat "$work/lintradesk.log" >&2; exit 1; }
sleep 1
shot() { import -window root "$out/$1.png"; echo "$out/$1.png"; }

shot desktop-nastaveni
(exec 3<>"/dev/tcp/127.0.0.1/$port" && printf 'Hello from the network\r\n\f' >&3)
for _ in $(seq 1 100); do ls "$work/cups/out/kancelar/"*.prn >/dev/null 2>&1 && break; sleep 0.1; done
sleep 0.5
xdotool windowactivate --sync "$win" key ctrl+Tab
sleep 0.5
shot desktop-log
xdotool key ctrl+Tab
sleep 0.5
shot desktop-sluzba
xdotool key ctrl+Tab
xdotool windowminimize "$win"
sleep 1.5
shot desktop-balloon
