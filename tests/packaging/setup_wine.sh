#!/bin/bash
# The Windows setup installed for real under Wine, in a prefix of its own
# (Wine's menu builder disabled by wine-run.sh):
#   setup_wine.sh BUILD_DIR CUPS_DIR WINE_RUN CPACK
# builds the setup with CPack, installs silently with the service, checks the
# files, the Start-menu entry, the uninstall key and the registration; starts
# the service and prints a job through Wine's spooler into the private CUPS
# scheduler; uninstalls silently (service, start-at-logon value, files,
# entries gone; the settings and the log kept); installs again and uninstalls
# with /PURGE: nothing left.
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
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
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

C=$LINTRA_WINEPREFIX/drive_c
DIR="$C/Program Files/lintra"
MENU="$C/ProgramData/Microsoft/Windows/Start Menu/Programs/lintra"
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\lintra'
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
printf '\xEF\xBB\xBF[setup]\r\nrawport=%s\r\nprinter=lintra-raw\r\nautospustitchb=0\r\npospustenichb=1\r\n\r\n' "$PORT" > "$DIR/lintra.ini"
w "$CTL" lintrahost1 start >/dev/null
check "the service runs" wait_for '[ "$(state)" = 4 ]'
check "it listens on the port from lintra.ini" wait_for port_open
job=$WORK/job.bin
{ printf '\033%%-12345X@PJL\r\n\000installed by the setup\n'; head -c 50000 /dev/urandom; } > "$job"
arrived() { local f; for f in "$CUPS/out/lintra-raw"/*.prn; do cmp -s "$job" "$f" && return 0; done; return 1; }
exec 3<>"/dev/tcp/127.0.0.1/$PORT" && cat "$job" >&3 && exec 3>&-
check "a job prints byte for byte through Wine's spooler" wait_for arrived
check "and is logged" wait_for "grep -q 'OK: ' '$DIR/lintrahost/lintra.log' 2>/dev/null"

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
w "$DIR/uninstall.exe" /S /PURGE >/dev/null
check "the silent uninstall with /PURGE ends" wait_for uninstalled
check "and leaves nothing of the folder" wait_for "[ ! -e '$DIR' ]"

end_checks
