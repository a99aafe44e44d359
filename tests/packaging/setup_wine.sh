#!/bin/bash
# The Windows setup installed for real under Wine, in a prefix of its own
# (Wine's menu builder disabled by wine-run.sh):
#   setup_wine.sh BUILD_DIR CUPS_DIR WINE_RUN CPACK
# builds the setup with CPack, installs silently with the service, checks the
# files, the Start-menu entry, the uninstall key and the registration; starts
# the service and prints a job through Wine's spooler into the private CUPS
# scheduler; installs over it while the service runs (it runs again after)
# and while it is stopped (it stays stopped); uninstalls silently (service,
# start-at-logon value, files, entries gone; the settings and the log kept);
# installs again; with the desktop program running, installs over it and
# uninstalls: the program is asked to end and is waited for, a hung one
# leaves everything in place (files and entry) for a later uninstall, and
# /PURGE then leaves nothing.
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"
WAIT_TENTHS=300
BUILD=${1:?build dir}; CUPS=${2:?cups dir}; WR=${3:?wine-run.sh}; CPACK=${4:?cpack}
WORK=$BUILD/setup-test
export LINTRA_WINEPREFIX=$BUILD/wineprefix-setup
export CUPS_SERVER=$CUPS/run/cups.sock
export LINTRA_WINESERVER_PERSIST=120
cd "$BUILD" || exit 1
w() { "$WR" "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
server() { WINEPREFIX=$LINTRA_WINEPREFIX TMPDIR=$BUILD/winetmp /usr/lib/wine/wineserver64 "$@"; }
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }

rm -rf "$WORK"; mkdir -p "$WORK/pkg"
if ! "$CPACK" -G NSIS --config "$BUILD/CPackConfig.cmake" -B "$WORK/pkg" >"$WORK/cpack.log" 2>&1; then
  cat "$WORK/cpack.log"; echo "not ok - cpack built no setup"; exit 1
fi
SETUP=$(ls "$WORK"/pkg/lintra-*-win64.exe)

# A server of our own, started with CUPS_SERVER, so that Wine's service
# manager and the service it starts reach the private scheduler.
server -k >/dev/null 2>&1
trap 'server -k >/dev/null 2>&1; rm -rf "$WORK"' EXIT
w cmd /c exit 0 >/dev/null || { echo "not ok - wine prefix"; exit 1; }
# The desktop program's window without a display.
w reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null || { echo "not ok - null driver"; exit 1; }

C=$LINTRA_WINEPREFIX/drive_c
DIR="$C/Program Files/lintra"
MENU="$C/ProgramData/Microsoft/Windows/Start Menu/Programs/lintra"
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\lintra'
# What an aborted run left in the prefix.
w sc delete lintrahost1 >/dev/null 2>&1
w reg delete "$UNINSTALL_KEY" /f >/dev/null 2>&1
rm -rf "$DIR" "$MENU"
RUN_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
EXE='C:\Program Files\lintra\lintrahost\lintrahost.exe'
CTL=$BUILD/tests/service/svcctl.exe
DESK=; [ -f "$BUILD/lintradesk.exe" ] && DESK=1
state() { w "$CTL" lintrahost1 state | sed -n 's/^state=//p'; }
installed_files() { (cd "$DIR" 2>/dev/null && find . -type f | sort | tr '\n' ' '); }

out=$(w "$SETUP" /S /SERVICE); rc=$?
check "the setup runs silently and succeeds" [ "$rc" = 0 ]
# lintra.ini made empty for the Print Operators' rights on it.
want="./lintra.ini ./lintradesk.ico ./lintrahost/lintrahost.exe ./uninstall.exe"
[ -n "$DESK" ] && want="$want ./lintradesk.exe"
want=$(printf '%s\n' $want | sort | tr '\n' ' ')
check "it installs the programs, the icon, the uninstaller and an empty lintra.ini" [ "$(installed_files)" = "$want" ]
check "(the settings file is empty)" test -f "$DIR/lintra.ini" -a ! -s "$DIR/lintra.ini"
check "the Start menu has its entries" test -f "$MENU/Uninstall lintra.lnk"
[ -n "$DESK" ] && check "and the desktop program's" test -f "$MENU/lintradesk.lnk"
out=$(w reg query "$UNINSTALL_KEY" /v UninstallString)
check "the Uninstall key names the uninstaller" grep -qF '"C:\Program Files\lintra\uninstall.exe"' <<<"$out"
out=$(w "$CTL" lintrahost1 config)
check "/SERVICE registered the service: automatic start, quoted path" \
  [ "$out" = "type=16 start=2 error=1 bin=\"$EXE\"" ]

# The settings as the desktop program saves them; the service prints.
PORT=$(free_port)
printf '\xEF\xBB\xBF[setup]\r\nrawport=%s\r\nprinter=lintra-raw\r\nstatus=127.0.0.1:0\r\nautospustitchb=0\r\npospustenichb=1\r\n\r\n' "$PORT" > "$DIR/lintra.ini"
w "$CTL" lintrahost1 start >/dev/null
check "the service runs" wait_for '[ "$(state)" = 4 ]'
check "it listens on the port from lintra.ini" wait_for port_open
job=$WORK/job.bin
{ printf '\033%%-12345X@PJL\r\n\000installed by the setup\n'; head -c 50000 /dev/urandom; } > "$job"
arrived() { local f; for f in "$CUPS/out/lintra-raw"/*.prn; do cmp -s "$job" "$f" && return 0; done; return 1; }
exec 3<>"/dev/tcp/127.0.0.1/$PORT" && cat "$job" >&3 && exec 3>&-
check "a job prints byte for byte through Wine's spooler" wait_for arrived
check "and is logged" wait_for "grep -q 'OK: ' '$DIR/lintrahost/lintra.log' 2>/dev/null"

# A setup over the installed copy restarts the service it had to stop for
# the update, and leaves a stopped one stopped.
out=$(w "$SETUP" /S); rc=$?
check "a setup over the running service succeeds" [ "$rc" = 0 ]
check "and the service runs again" wait_for '[ "$(state)" = 4 ]'
check "on its port" wait_for port_open
w "$CTL" lintrahost1 stop >/dev/null
check "(the administrator stops the service)" wait_for '[ "$(state)" = 1 ]'
out=$(w "$SETUP" /S); rc=$?
check "a setup over the stopped service succeeds" [ "$rc" = 0 ]
check "and leaves it stopped" [ "$(state)" = 1 ]
check "its port closed" bash -c "! (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null"

# Start at logon, as the desktop program registers it.
w reg add "$RUN_KEY" /v lintradesk /d '"C:\Program Files\lintra\lintradesk.exe"' /f >/dev/null
check "(the start-at-logon value is set)" w reg query "$RUN_KEY" /v lintradesk
# uninstall.exe /S returns at once and goes on from a copy of itself.
uninstalled() { [ ! -e "$DIR/uninstall.exe" ] && ! w reg query "$UNINSTALL_KEY" >/dev/null 2>&1; }
w "$DIR/uninstall.exe" /S >/dev/null
check "the silent uninstall ends" wait_for uninstalled
check "the service is stopped and removed" [ "$(w "$CTL" lintrahost1 state)" = error=1060 ]
check "the port is closed" wait_for '! port_open'
check "the start-at-logon value is gone" bash -c "! $(printf '%q ' "$WR") reg query '$RUN_KEY' /v lintradesk >/dev/null 2>&1"
check "the Start-menu entries are gone" test ! -e "$MENU"
check "only the settings and the job log stay" \
  [ "$(installed_files)" = "./lintra.ini ./lintrahost/lintra.log " ]

out=$(w "$SETUP" /S); rc=$?
check "a second setup without /SERVICE" [ "$rc" = 0 -a "$(w "$CTL" lintrahost1 state)" = error=1060 ]
check "keeps the settings" test -s "$DIR/lintra.ini"

if [ -n "$DESK" ]; then
  # The desktop program as started at logon, its listener started with it.
  DESK_EXE='C:\Program Files\lintra\lintradesk.exe'
  printf '\xEF\xBB\xBF[setup]\r\nrawport=%s\r\nprinter=lintra-raw\r\nstatus=127.0.0.1:0\r\nautospustitchb=1\r\npospustenichb=1\r\n\r\n' "$PORT" > "$DIR/lintra.ini"
  desk_pid=
  start_desktop() { "$WR" "$DESK_EXE" >/dev/null 2>&1 & desk_pid=$!; wait_for port_open; }
  desktop_gone() { [ ! -e "/proc/$desk_pid" ] || [ "$(cut -d' ' -f3 "/proc/$desk_pid/stat" 2>/dev/null)" = Z ]; }
  # The programs with the settings and the job log the first uninstall kept
  # (the setup makes lintra.ini itself, so it may be named twice).
  with_kept=$(printf '%s\n' $want ./lintra.ini ./lintrahost/lintra.log | sort -u | tr '\n' ' ')
  check "(the desktop program runs and listens)" start_desktop
  out=$(w "$SETUP" /S); rc=$?
  check "a setup over the running desktop program succeeds" [ "$rc" = 0 ]
  check "after asking it to end: it has ended" wait_for desktop_gone 50
  check "and its listener with it" wait_for '! port_open' 50
  check "the programs are installed" [ "$(installed_files)" = "$with_kept" ]

  # A desktop program that does not answer (stopped): the uninstaller waits
  # for it, then gives up before it removes anything. Run in place (_?=) for
  # its exit code; NSIS reads _?= only unquoted, and Wine quotes an argument
  # with a blank, so the folder goes in two arguments that Wine joins with one.
  check "(the desktop program runs again)" start_desktop
  kill -STOP "$desk_pid"
  out=$(w "$DIR/uninstall.exe" /S '_?=C:\Program' 'Files\lintra'); rc=$?
  kill -CONT "$desk_pid"
  check "an uninstall while the desktop program hangs fails" [ "$rc" != 0 ]
  check "and leaves the files" [ "$(installed_files)" = "$with_kept" ]
  check "and the Uninstall entry" w reg query "$UNINSTALL_KEY" /v UninstallString
  check "and the Start-menu entries" test -f "$MENU/Uninstall lintra.lnk"
  # Once it runs on, it takes the request to end it was sent.
  check "(the desktop program ends after all)" wait_for desktop_gone

  # A desktop program the uninstaller cannot reach (on Windows, one in another
  # user's session; here one started through Wine's drive Z:, whose path the
  # uninstaller does not take for this copy's) keeps its file: the rest goes,
  # the uninstaller and its entry stay for a later run.
  z_path="Z:${DIR//\//\\}\\lintradesk.exe"
  "$WR" "$z_path" >/dev/null 2>&1 & desk_pid=$!
  check "(the desktop program runs from drive Z:)" wait_for port_open
  out=$(w "$DIR/uninstall.exe" /S '_?=C:\Program' 'Files\lintra'); rc=$?
  check "an uninstall that cannot remove a file in use fails" [ "$rc" != 0 ]
  check "and keeps that file and the uninstaller" \
    [ "$(installed_files)" = "./lintra.ini ./lintradesk.exe ./lintrahost/lintra.log ./uninstall.exe " ]
  check "and the Uninstall entry" w reg query "$UNINSTALL_KEY" /v UninstallString
  kill "$desk_pid"
  check "(that desktop program is ended)" wait_for desktop_gone
  check "(and the installed one runs once more)" start_desktop
fi
w "$DIR/uninstall.exe" /S /PURGE >/dev/null
check "the silent uninstall with /PURGE ends" wait_for uninstalled
check "and leaves nothing of the folder" wait_for "[ ! -e '$DIR' ]"
[ -n "$DESK" ] && check "the desktop program was asked to end and has ended" wait_for desktop_gone

end_checks
