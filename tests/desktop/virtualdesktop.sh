# A virtual X display with a window manager and a tray (Xvfb, openbox,
# trayer), for the desktop program (the Linux one, and the Windows one under
# Wine); sourced by the tray tests and the screenshot tool.
#   start_virtual_desktop WORK_DIR   sets DISPLAY and VD_PIDS
#   stop_virtual_desktop
#   tray_icon_at CLASS               "X Y" of the middle of the first tray icon of that X class
# and, for the tray tests, the checks of tests/support/checks.sh and
#   check_menu_and_quit CLASS        the context menu's two items, then the end

# VD_SCREEN: the screen's size (default 640x400).
start_virtual_desktop() {
    local work=$1 n
    VD_PIDS=()
    for n in $(seq 90 140); do [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break; done
    export DISPLAY=":$n"
    Xvfb "$DISPLAY" -screen 0 "${VD_SCREEN:-640x400}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    VD_PIDS+=($!)
    for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
    xsetroot -solid '#3a6ea5' 2>/dev/null || true
    openbox >"$work/openbox.log" 2>&1 &
    VD_PIDS+=($!)
    sleep 0.5
    trayer --edge bottom --align right --widthtype pixel --width 90 --height 28 \
        --SetDockType true --transparent false --tint 0xdddddd >"$work/trayer.log" 2>&1 &
    VD_PIDS+=($!)
    sleep 0.5
}

stop_virtual_desktop() {
    local i
    for ((i = ${#VD_PIDS[@]} - 1; i >= 0; i--)); do
        kill -TERM "${VD_PIDS[i]}" 2>/dev/null || true
        wait "${VD_PIDS[i]}" 2>/dev/null || true
    done
    VD_PIDS=()
}

# The icons are windows of the tray program's class embedded in trayer's panel.
tray_icon_at() {
    xwininfo -root -tree | awk -v cls="(\"$1\"" '
        /"panel": \("panel" "trayer"\)/ { inpanel = 1; next }
        inpanel && index($0, cls) {
            split($NF, abs, "+"); split($(NF-1), size, "[x+]")
            print abs[2] + int(size[1] / 2), abs[3] + int(size[2] / 2); exit
        }'
}

# shellcheck source=../support/checks.sh
. "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../support/checks.sh"

# With the program's icon of X class CLASS at $ix $iy, its process $app,
# its folder $work/app and its port $port, and the test's own hide (the
# window to the tray), visible, menu (the open menu's window, if any) and
# pick N (clicks item N of the menu): "otevřít" restores the window, and
# "ukončit" ends the program with exit code 0, the settings saved and the
# icon gone.
check_menu_and_quit() {
    local class=$1 rc
    hide
    xdotool mousemove "$ix" "$iy" click 3
    check "a right click opens the context menu" wait_for '[ -n "$(menu)" ]'
    pick 1
    check "\"otevřít\" restores the window" wait_for visible

    hide
    xdotool mousemove "$ix" "$iy" click 3
    wait_for '[ -n "$(menu)" ]'
    pick 2
    check "\"ukončit\" ends the program" wait_for '! kill -0 "$app" 2>/dev/null'
    wait "$app"; rc=$?; app=""
    check "with exit code 0" [ "$rc" = 0 ]
    check "the settings were saved on the way" grep -q "rawport=$port" "$work/app/lintra.ini"
    check "the tray icon is gone" wait_for "[ -z \"\$(tray_icon_at $class)\" ]"
}

