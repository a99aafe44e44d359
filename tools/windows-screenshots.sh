#!/usr/bin/env bash
# Screenshots of the Windows program lintradesk.exe under Wine on a virtual X
# display with a window manager and a real tray: the four pages and the tray
# balloon after minimizing, then the settings page at 96, 120, 144 and 192 DPI
# (Wine's LogPixels), windows-dpi<N>.png, and the printers page at 96 and 144
# DPI, windows-tiskarny-dpi<N>.png.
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
. "$root/tools/screenshotwalk.sh"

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
# The DPI of the prefix, read when its server starts.
set_dpi() {
  server -k >/dev/null 2>&1 || true
  bash "$root/cmake/wine-run.sh" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
    >/dev/null 2>&1
  server -k >/dev/null 2>&1 || true
}
set_dpi 96

# The program in a folder of its own, with its settings and an old log file.
cp "$build/lintradesk.exe" "$work/app/"
prepare_program_folder "$work/app"
(cd "$work/app" && exec bash "$root/cmake/wine-run.sh" ./lintradesk.exe) >"$work/lintradesk.log" 2>&1 &
app=$!

find_window 300
sleep 1.5
shoot_pages windows 2.5

# Quit through the tray's menu ("ukončit"), so no stale icon stays behind.
read -r ix iy <<<"$(tray_icon_at explorer.exe)"
xdotool mousemove "$ix" "$iy" click 3
sleep 1.5
menu=$(xdotool search --onlyvisible --classname lintradesk.exe 2>/dev/null | head -1)
eval "$(xdotool getwindowgeometry --shell "$menu")"
xdotool mousemove $((X + 30)) $((Y + HEIGHT * 3 / 4)) click 1
wait "$app" || true
app=""

# The window at each DPI, on its first page, alone, on a screen that holds it
# at 192 DPI.
server -k >/dev/null 2>&1 || true
stop_virtual_desktop
VD_SCREEN=1024x640 start_virtual_desktop "$work"
export LINTRA_WINE_DISPLAY=$DISPLAY
for dpi in 96 120 144 192; do
  set_dpi "$dpi"
  (cd "$work/app" && exec bash "$root/cmake/wine-run.sh" ./lintradesk.exe) >"$work/lintradesk.log" 2>&1 &
  app=$!
  find_window 300
  sleep 2
  import -window "$win" -frame "$out/windows-dpi$dpi.png"
  echo "$out/windows-dpi$dpi.png"
  if [ "$dpi" = 96 ] || [ "$dpi" = 144 ]; then
    # The printers page, the last one: one page back from the first.
    xdotool windowactivate --sync "$win" key ctrl+shift+Tab
    sleep 1
    import -window "$win" -frame "$out/windows-tiskarny-dpi$dpi.png"
    echo "$out/windows-tiskarny-dpi$dpi.png"
  fi
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=""
done
