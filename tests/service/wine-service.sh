# The setup the Wine service scripts share, sourced after their arguments
# BUILD, CUPS and WR (wine-run.sh) are set: the service prefix with a server
# of its own that reaches the private scheduler, and the calls:
#   w PROGRAM ARGS...   runs a Windows program, output without CR
#   server ARGS...      the prefix's wineserver (-k ends it)
#   state               the state of the service lintrahost1 (1 stopped, 4 running, 7 paused)
#   port_open           whether 127.0.0.1:$PORT takes a connection
. "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
WAIT_TENTHS=150
export LINTRA_WINEPREFIX=$BUILD/wineprefix-service
export CUPS_SERVER=$CUPS/run/cups.sock
export LINTRA_WINESERVER_PERSIST=120
cd "$BUILD" || exit 1
CTL=$BUILD/tests/service/svcctl.exe
w() { "$WR" "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
server() { WINEPREFIX=$LINTRA_WINEPREFIX TMPDIR=$BUILD/winetmp /usr/lib/wine/wineserver64 "$@"; }
state() { w "$CTL" lintrahost1 state | sed -n 's/^state=//p'; }
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }
