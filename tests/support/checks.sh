# The checks of the test scripts: each prints "ok - WHAT" or "not ok - WHAT"
# and is counted. Sourced by them:
#   check WHAT COMMAND...        COMMAND's success counts in pass, its failure in fail
#   ok WHAT / nok WHAT           a check decided by the script itself
#   wait_for CONDITION [TENTHS]  evaluates CONDITION every 0.1 s until it holds, for up to
#                                TENTHS tenths of a second (default $WAIT_TENTHS, else 100)
#   end_checks                   prints the count; fails when any check failed
pass=0; fail=0
ok()  { pass=$((pass+1)); echo "ok - $*"; }
nok() { fail=$((fail+1)); echo "not ok - $*"; }
check() { local what=$1; shift; if "$@"; then ok "$what"; else nok "$what"; fi; }
wait_for() {
    local i
    for i in $(seq 1 "${2:-${WAIT_TENTHS:-100}}"); do eval "$1" && return 0; sleep 0.1; done
    return 1
}
end_checks() { echo "$pass passed, $fail failed"; [ "$fail" = 0 ]; }
