#!/bin/bash
# The Linux lintradesk on a virtual X display with a window manager and an
# X11 tray, driven as a user does with the mouse:
#   qttray_xvfb.sh LINTRADESK WORK_DIR
# the whole window, frame included, opens centred; the icon is docked in the
# tray; minimizing hides the window; a double-click on the icon with the left,
# the middle and the right button each restores it (the right one without
# opening the menu); a single right click opens the context menu, whose
# "otevřít" restores the window and "ukončit" ends the program cleanly.
# Needs xvfb openbox trayer xdotool x11-utils; skipped (77) without them.
set -uo pipefail
PROGRAM=${1:?lintradesk}; work=${2:?work dir}
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb openbox trayer xdotool xwininfo xdpyinfo xprop; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
# shellcheck source=virtualdesktop.sh
. "$here/virtualdesktop.sh"

app=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    stop_virtual_desktop
    rm -rf "$work"
}
trap cleanup EXIT

rm -rf "$work" && mkdir -p "$work/app" "$work/xdg" && chmod 700 "$work/xdg"
start_virtual_desktop "$work"

cp "$PROGRAM" "$work/app/lintradesk"
port=$(free_port)
printf '\xEF\xBB\xBF[setup]\r\nrawport=%s\r\nprinter=Kancelář\r\nautospustitchb=1\r\npospustenichb=0\r\n\r\n' \
    "$port" > "$work/app/lintra.ini"
# No session bus: Qt docks its icon in the X11 tray.
(cd "$work/app" && exec env -u DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/xdg" XDG_STATE_HOME="$work/state" \
    ./lintradesk) >"$work/lintradesk.log" 2>&1 &
app=$!

visible() { xdotool search --onlyvisible --name '^lintradesk, ' >/dev/null 2>&1; }
check "the window opens" wait_for visible 300
win=$(xdotool search --name '^lintradesk, ' | head -1)
# The program's other visible windows that belong to the main window: the
# context menu (the balloon is a tooltip and the icon belongs to the tray).
menu() {
    local w hex
    hex=$(printf '0x%x' "$win")
    for w in $(xdotool search --onlyvisible --classname lintradesk 2>/dev/null); do
        xprop -id "$w" WM_TRANSIENT_FOR 2>/dev/null | grep -q "$hex" || continue
        xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q TOOLTIP && continue
        echo "$w"; return 0
    done
    return 1
}
# Picks an item of the open context menu (1 or 2 of two).
pick() {
    local m X Y WIDTH HEIGHT
    m=$(menu) || return 1
    eval "$(xdotool getwindowgeometry --shell "$m")"
    xdotool mousemove $((X + 30)) $((Y + HEIGHT * (2 * $1 - 1) / 4)) click 1
}
hide() { xdotool windowminimize "$win"; wait_for '! visible'; }

# The frame's extents as the window manager set them, around the client area.
centred() {
    local x y left right top bottom sw sh
    read -r x y < <(xwininfo -id "$win" | awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4} END {print x, y}')
    read -r left right top bottom < <(xprop -id "$win" _NET_FRAME_EXTENTS | tr -d ',' | awk '{print $3, $4, $5, $6}')
    read -r sw sh < <(xdpyinfo | awk '/dimensions:/ {split($2, d, "x"); print d[1], d[2]}')
    local fx=$((x - left)) fy=$((y - top)) fw=$((464 + left + right)) fh=$((261 + top + bottom))
    # Twice the gap on the left less the gap on the right, and so on: at most
    # one pixel of rounding.
    local dx=$((2 * fx + fw - sw)) dy=$((2 * fy + fh - sh))
    frame="${fw}x${fh}+${fx}+${fy} on ${sw}x${sh}"
    [ "$top" -gt 0 ] && ((dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1))
}
wait_for '[ -n "$(xprop -id "$win" _NET_FRAME_EXTENTS 2>/dev/null | grep =)" ]'
frame=""
check "the whole window, frame included, is centred on the screen" wait_for centred 30
echo "# frame $frame"
check "the tray icon is docked" wait_for '[ -n "$(tray_icon_at lintradesk)" ]'
read -r ix iy <<<"$(tray_icon_at lintradesk)"
check "the listener runs (auto-start)" wait_for "(exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null"

hide
check "minimizing hides the window" bash -c '! xdotool search --onlyvisible --name "^lintradesk, " >/dev/null'
check "the listener keeps running" bash -c "(exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null"

for button in 1 2 3; do
    hide
    xdotool mousemove "$ix" "$iy" click --repeat 2 --delay 80 "$button"
    check "a double-click with button $button on the icon restores the window" wait_for visible
done
sleep 1
no_menu() { ! menu >/dev/null; }
check "and the right double-click opened no menu" no_menu

check_menu_and_quit lintradesk
end_checks || { cat "$work/lintradesk.log"; exit 1; }
