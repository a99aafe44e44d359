#!/bin/sh
# Runs the slow, idle and sudden clients test with room for its descriptors:
# a thousand connections take two descriptors each (client and server side),
# and a burst of 5000 can have most of them open at once on both sides when
# the machine is busy. The soft limit is raised to the hard one; below 2200
# the test is skipped (exit code 77), not failed.
#   clients_test.sh PROGRAM [gtest arguments]
ulimit -n "$(ulimit -Hn)" 2>/dev/null
have=$(ulimit -n)
if [ "$have" != unlimited ] && [ "$have" -lt 2200 ]; then
    echo "SKIPPED: the descriptor limit is $have and cannot be raised to 2200 (hard limit $(ulimit -Hn))"
    exit 77
fi
exec "$@"
