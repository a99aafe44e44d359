#!/usr/bin/env bash
# Screenshots of the Windows program lintradesk.exe under Wine on a virtual X
# display with a window manager and a real tray: the three pages and the tray
# balloon after minimizing.
#
#   bash tools/windows-screenshots.sh [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR holds the windows preset's build (default build/windows), OUT_DIR
# receives the PNG files (default docs/screenshots). A private CUPS scheduler
# supplies the printers, which Wine lists. Packages: wine64, xvfb openbox
# trayer xdotool x11-utils imagemagick, cups-daemon cups-client. Needs root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/windows}" && pwd)
out=$(mkdir -p "${2:-$root/docs/screenshots}" && cd "${2:-$root/docs/screenshots}" && pwd)
work="$build/screenshots"
. "$root/tests/desktop/virtualdesktop.sh"

export LINTRA_WINEPREFIX=$build/wineprefix-screens
export LINTRA_WINESERVER_PERSIST=20
server() { WINEPREFIX=$LINTRA_WINEPREFIX TMPDIR=$build/winetmp /usr/lib/wine/wineserver64 "$@"; }
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  server -k >/dev/null 2>&1 || true
  stop_virtual_desktop
  bash "$root/tests/cups/cups-fixture.sh" stop "$work/cups" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

rm -rf "$work" && mkdir -p "$work/app"
bash "$root/tests/cups/cups-fixture.sh" start "$work/cups" >/dev/null
export CUPS_SERVER="$work/cups/run/cups.sock"
server -k >/dev/null 2>&1 || true
start_virtual_desktop "$work"
export LINTRA_WINE_DISPLAY=$DISPLAY

# The program in a folder of its own, with its settings and an old log file.
cp "$build/lintradesk.exe" "$work/app/"
while :; do
  port=$(shuf -i 20000-60000 -n 1)
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
printf '\xEF\xBB\xBF[setup]\r\nrawport=%s\r\nprinter=Kancelář\r\nautospustitchb=1\r\npospustenichb=0\r\n\r\n' \
  "$port" > "$work/app/lintra.ini"
printf '\xEF\xBB\xBF4.3.24 9:12:44 OK: [192.168.1.20] 51234 bytů na Kancelář\r\n4.3.24 9:40:02 Chyba: [192.168.1.31] tisk na HP-sklad\r\n' \
  > "$work/app/lintra.log"
(cd "$work/app" && exec bash "$root/cmake/wine-run.sh" ./lintradesk.exe) >"$work/lintradesk.log" 2>&1 &
app=$!

win=""
for _ in $(seq 1 300); do
  win=$(xdotool search --onlyvisible --name '^lintradesk, ' 2>/dev/null | head -1) && [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "no lintradesk window" >&2; cat "$work/lintradesk.log" >&2; exit 1; }
sleep 1.5
shot() { import -window root "$out/$1.png"; echo "$out/$1.png"; }

shot windows-nastaveni
(exec 3<>"/dev/tcp/127.0.0.1/$port" && printf 'Hello from the network\r\n\f' >&3)
for _ in $(seq 1 100); do ls "$work/cups/out/kancelar/"*.prn >/dev/null 2>&1 && break; sleep 0.1; done
sleep 0.5
xdotool windowactivate --sync "$win" key ctrl+Tab
sleep 0.5
shot windows-log
xdotool key ctrl+Tab
sleep 0.5
shot windows-sluzba
xdotool key ctrl+Tab
xdotool windowminimize "$win"
sleep 2.5
shot windows-balloon

# Quit through the tray's menu ("ukončit"), so no stale icon stays behind.
read -r ix iy <<<"$(tray_icon_at explorer.exe)"
xdotool mousemove "$ix" "$iy" click 3
sleep 1.5
menu=$(xdotool search --onlyvisible --classname lintradesk.exe 2>/dev/null | head -1)
eval "$(xdotool getwindowgeometry --shell "$menu")"
xdotool mousemove $((X + 30)) $((Y + HEIGHT * 3 / 4)) click 1
wait "$app" || true
app=""
