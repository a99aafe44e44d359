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
. "$root/tests/desktop/virtualdesktop.sh"
. "$root/tools/screenshotwalk.sh"

app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null && wait "$app" 2>/dev/null || true
  stop_virtual_desktop
  bash "$root/tests/cups/cups-fixture.sh" stop "$work/cups" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

rm -rf "$work" && mkdir -p "$work/app" "$work/xdg" && chmod 700 "$work/xdg"
bash "$root/tests/cups/cups-fixture.sh" start "$work/cups" >/dev/null
export CUPS_SERVER="$work/cups/run/cups.sock"
start_virtual_desktop "$work"

# The program in a folder of its own, with its settings and an old log file.
cp "$build/lintradesk" "$work/app/"
prepare_program_folder "$work/app"
(cd "$work/app" && XDG_RUNTIME_DIR="$work/xdg" XDG_STATE_HOME="$work/state" exec ./lintradesk) >"$work/lintradesk.log" 2>&1 &
app=$!
find_window 100
sleep 1
shoot_pages desktop 1.5
