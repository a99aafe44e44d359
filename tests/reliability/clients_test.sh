#!/bin/sh
# Runs the slow and idle clients test with room for its descriptors: a
# thousand connections take two descriptors each (client and server side).
# Without that room it is skipped (exit code 77), not failed.
#   clients_test.sh PROGRAM [gtest arguments]
need=4096
ulimit -n "$need" 2>/dev/null || ulimit -n "$(ulimit -Hn)" 2>/dev/null
have=$(ulimit -n)
if [ "$have" != unlimited ] && [ "$have" -lt 2200 ]; then
    echo "SKIPPED: the descriptor limit is $have and cannot be raised to 2200 (hard limit $(ulimit -Hn))"
    exit 77
fi
exec "$@"
