# The checks of the test scripts: each prints "ok - WHAT" or "not ok - WHAT"
# and is counted. Sourced by them:
#   check WHAT COMMAND...        COMMAND's success counts in pass, its failure in fail
#   ok WHAT / nok WHAT           a check decided by the script itself
#   wait_for CONDITION [TENTHS]  evaluates CONDITION every 0.1 s until it holds, for up to
#                                TENTHS tenths of a second (default $WAIT_TENTHS, else 100)
#   end_checks                   prints the count; fails when any check failed
#   free_port [PREFIX...]        a TCP port that is free on every address, IPv4 and IPv6
#                                (the system picks it); PREFIX runs the pick elsewhere,
#                                e.g. inside a sandbox's network
pass=0; fail=0
ok()  { pass=$((pass+1)); echo "ok - $*"; }
nok() { fail=$((fail+1)); echo "not ok - $*"; }
check() { local what=$1; shift; if "$@"; then ok "$what"; else nok "$what"; fi; }
wait_for() {
    local i
    for i in $(seq 1 "${2:-${WAIT_TENTHS:-100}}"); do eval "$1" && return 0; sleep 0.1; done
    return 1
}
free_port() {
    "$@" /usr/bin/python3 -c '
import socket
try:
    s = socket.socket(socket.AF_INET6)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    s.bind(("::", 0))
except OSError:  # no IPv6
    s = socket.socket()
    s.bind(("0.0.0.0", 0))
print(s.getsockname()[1])'
}
end_checks() { echo "$pass passed, $fail failed"; [ "$fail" = 0 ]; }
# In a systemd sandbox (the caller's in_sb runs a command inside): libcups
# finds the private scheduler of DIR where a system's CUPS has its socket.
sandbox_uses_cups() {  # DIR
    in_sb mkdir -p /run/cups
    in_sb mount --bind "$1/run" /run/cups
    in_sb sh -c "mkdir -p /etc/cups && echo 'ServerName /run/cups/cups.sock' > /etc/cups/client.conf"
}
# A sanitized build's service ends without the leak report: libdbus keeps
# its connection data until the process ends.
sanitizer_dropin() {  # BUILD_DIR
    grep -q '^LINTRA_SANITIZE:[A-Z]*=.\+' "$1/CMakeCache.txt" 2>/dev/null || return 0
    in_sb mkdir -p /etc/systemd/system/lintrahost1.service.d
    printf '[Service]\nEnvironment=ASAN_OPTIONS=detect_leaks=0\n' |
        in_sb sh -c 'cat > /etc/systemd/system/lintrahost1.service.d/sanitizer.conf'
}
