#!/bin/bash
# The sandbox leaves the host's files alone: a host folder under /tmp, bound
# into the sandbox as the tests bind their build trees, keeps its files
# through the boot, through the daily clean-up when a tmpfiles rule names the
# folder (as the system's rules name /tmp/.X11-unix: bound, its sockets
# would go), and through the power-off.
#   sandbox_keepshost.sh SANDBOX_SCRIPT STATE_DIR
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"
SB=${1:?sandbox script}; STATE=${2:?state folder}
[ "$(id -u)" = 0 ] || { echo "SKIPPED: the sandbox needs root"; exit 77; }
HOSTDIR=$(mktemp -d /tmp/lintra-sandbox-bind.XXXXXX)
cleanup() { "$SB" stop "$STATE" >/dev/null 2>&1; rm -rf "$HOSTDIR"; }
trap cleanup EXIT
# An old file, a fresh one and the X11 socket folder as an X server leaves
# them: each is what some tmpfiles rule removes.
mkdir -p "$HOSTDIR/.X11-unix"
echo old > "$HOSTDIR/old"; touch -d '60 days ago' "$HOSTDIR/old"
echo fresh > "$HOSTDIR/fresh"
: > "$HOSTDIR/.X11-unix/X99"
before=$(cd "$HOSTDIR" && find . | sort)

SANDBOX_BIND=$HOSTDIR "$SB" start "$STATE" >/dev/null || { echo "not ok - sandbox did not boot"; exit 1; }
check "the sandbox sees the bound folder" "$SB" exec "$STATE" test -s "$HOSTDIR/fresh"
check "the boot left its files" [ "$(cd "$HOSTDIR" && find . | sort)" = "$before" ]
# A rule inside the sandbox only (its /etc is the overlay's) that names the
# folder, as the system's rules name /tmp/.X11-unix: files older than a
# second go at the clean-up.
printf 'e %s - - - 1s\n' "$HOSTDIR" | "$SB" exec "$STATE" sh -c 'cat > /etc/tmpfiles.d/lintra-bound.conf'
sleep 2
"$SB" exec "$STATE" systemctl start systemd-tmpfiles-clean.service >/dev/null 2>&1
check "so did the daily clean-up with a rule that names the folder" \
  [ "$(cd "$HOSTDIR" && find . | sort)" = "$before" ]
"$SB" stop "$STATE" >/dev/null 2>&1
check "and the power-off" [ "$(cd "$HOSTDIR" && find . | sort)" = "$before" ]
check "the old file is unchanged" [ "$(cat "$HOSTDIR/old")" = old ]
end_checks
