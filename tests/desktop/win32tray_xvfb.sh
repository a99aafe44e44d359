#!/bin/bash
# lintradesk.exe under Wine on a virtual X display with a window manager and a
# tray, driven as a user does:
#   win32tray_xvfb.sh BUILD_DIR WINE_RUN
# the tray icon is there; minimizing hides the window and shows the balloon;
# "po spuštění windows" writes and removes the Run value; a double-click on
# the icon with any of the three buttons restores it; the context menu's "otevřít"
# restores it and "ukončit" ends the program cleanly (exit code 0, settings
# saved, icon gone). The prefix's server is ended before and after, so no
# stale icon is left. Needs xvfb openbox trayer xdotool x11-utils; skipped
# (77) without them.
set -uo pipefail
BUILD=${1:?build dir}; WR=${2:?wine-run.sh}
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb openbox trayer xdotool xwininfo xdpyinfo; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
# shellcheck source=virtualdesktop.sh
. "$here/virtualdesktop.sh"

export LINTRA_WINEPREFIX=$BUILD/wineprefix-tray
export LINTRA_WINESERVER_PERSIST=20
work=$BUILD/tests/desktop/tray
server() { WINEPREFIX=$LINTRA_WINEPREFIX TMPDIR=$BUILD/winetmp /usr/lib/wine/wineserver64 "$@"; }
app=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    server -k >/dev/null 2>&1
    stop_virtual_desktop
    rm -rf "$work"
}
trap cleanup EXIT

rm -rf "$work" && mkdir -p "$work/app"
server -k >/dev/null 2>&1
start_virtual_desktop "$work"
export LINTRA_WINE_DISPLAY=$DISPLAY

cp "$BUILD/lintradesk.exe" "$work/app/"
port=$(free_port)
printf '\xEF\xBB\xBF[setup]\r\nrawport=%s\r\nprinter=Kancelář\r\nautospustitchb=1\r\npospustenichb=0\r\n\r\n' \
    "$port" > "$work/app/lintra.ini"
(cd "$work/app" && exec "$WR" ./lintradesk.exe) >"$work/lintradesk.log" 2>&1 &
app=$!

visible() { xdotool search --onlyvisible --name '^lintradesk, ' >/dev/null 2>&1; }
hide() { xdotool windowminimize "$win"; wait_for '! visible'; }
menu() { xdotool search --onlyvisible --classname lintradesk.exe 2>/dev/null | head -1; }
balloon() {  # a window of the tray's program above the icon, other than the icon
    local w
    for w in $(xdotool search --onlyvisible --classname explorer.exe 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$w")"
        [ "$HEIGHT" -gt 30 ] && [ "$Y" -lt 372 ] && return 0
    done
    return 1
}
# Picks an item of the open context menu (1 or 2 of two).
pick() {
    local m X Y WIDTH HEIGHT
    m=$(menu) && [ -n "$m" ] || return 1
    eval "$(xdotool getwindowgeometry --shell "$m")"
    xdotool mousemove $((X + 30)) $((Y + HEIGHT * (2 * $1 - 1) / 4)) click 1
}

# A new Wine prefix is made on the first start: on a busy machine that alone
# may take longer than the 10 s the steps below get.
check "the window opens" wait_for visible 900
check "the tray icon is shown" wait_for '[ -n "$(tray_icon_at explorer.exe)" ]'
read -r ix iy <<<"$(tray_icon_at explorer.exe)"
check "the listener runs (auto-start)" wait_for "(exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null"

win=$(xdotool search --name '^lintradesk, ' | head -1)

# "po spuštění windows", clicked with the mouse: the Run value names the
# program (Wine's user is an administrator).
KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
run_value() { "$WR" reg query "$KEY" /v lintradesk 2>/dev/null | tr -d '\r' | grep -i 'REG_SZ'; }
"$WR" reg delete "$KEY" /v lintradesk /f >/dev/null 2>&1
# The box on its page, the page below the tab strip of the client area.
read -r cx cy < <(xwininfo -id "$win" | awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4} END {print x, y}')
bx=$((cx + 2 + 272 + 7)); by=$((cy + 24 + 120 + 8))
xdotool mousemove "$bx" "$by" click 1
check "ticking \"po spuštění windows\" writes the Run value" \
    wait_for '[[ "$(run_value)" == *"lintradesk.exe\""* ]]'
check "and saves the box" wait_for 'grep -q "pospustenichb=1" "$work/app/lintra.ini"'
xdotool mousemove "$bx" "$by" click 1
check "clearing it removes the value" wait_for '[ -z "$(run_value)" ]'

xdotool windowminimize "$win"
check "minimizing hides the window" wait_for '! visible'
check "and shows the balloon" wait_for balloon
check "the listener keeps running" bash -c "(exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null"

xdotool mousemove "$ix" "$iy" click --repeat 2 --delay 80 1
check "a double-click on the icon restores the window" wait_for visible
for button in 2 3; do
    hide
    xdotool mousemove "$ix" "$iy" click --repeat 2 --delay 80 "$button"
    check "a double-click with button $button restores it too" wait_for visible
done
sleep 1
# The menu is the program's only other visible window.
no_menu() { ! xdotool search --onlyvisible --classname lintradesk.exe 2>/dev/null | grep -vqx "$win"; }
check "and the right double-click opened no menu" no_menu

check_menu_and_quit explorer.exe
end_checks || { cat "$work/lintradesk.log"; exit 1; }
