#!/bin/bash
# The start-at-logon entry of the desktop program on Linux, for real:
#   autostart_linux.sh TEST_BIN AUTOSTART_TOOL WORK_DIR
# Runs in a private mount namespace whose /etc/xdg is a tmpfs of its own, so
# the host's autostart folder is never touched: the desktop's cases as root,
# desktop-file-validate on the entries, the refusal as "nobody". Needs root
# (skipped with 77 otherwise).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"
BIN=${1:?test program}; TOOL=${2:?autostart_tool}; WORK=${3:?work dir}
if [ "$(id -u)" != 0 ]; then echo "skipped: needs root for a mount namespace"; exit 77; fi
if [ -z "${LINTRA_AUTOSTART_INNER:-}" ]; then
  rm -rf "$WORK"; mkdir -p "$WORK"
  LINTRA_AUTOSTART_INNER=1 unshare --mount --propagation private bash "$0" "$@"; rc=$?
  rm -rf "$WORK"
  exit $rc
fi


mount -t tmpfs -o mode=755 lintra-xdg /etc/xdg || { echo "not ok - private /etc/xdg"; exit 1; }
mkdir /etc/xdg/autostart
export QT_QPA_PLATFORM=offscreen
run_desktop() {  # USER_DIR FILTER [wrapper...]
  local dir=$WORK/$1 filter=$2; shift 2
  "$@" env HOME="$dir" XDG_RUNTIME_DIR="$dir/xdg" LINTRA_TEST_TMP="$dir/tmp" \
    "$BIN" --gtest_filter="$filter"
}

mkdir -p "$WORK/root/xdg" "$WORK/root/tmp"; chmod 700 "$WORK/root/xdg"
check "the desktop's cases as root" run_desktop root 'AsAdministrator.*' env LINTRA_EXPECT_ADMIN=1

# The entry that the platform writes, as a desktop-entry validator sees it,
# for this program and for a path full of characters that need escaping.
mkdir -p /etc/xdg/autostart
check "ticking through the platform writes the entry" [ "$("$TOOL" tick)" = written ]
check "desktop-file-validate accepts the written entry" desktop-file-validate /etc/xdg/autostart/lintradesk.desktop
"$TOOL" entry '/opt/a b/$x`y"z\w%/lintradesk' > "$WORK/nasty.desktop"
check "desktop-file-validate accepts an escaped path" desktop-file-validate "$WORK/nasty.desktop"
check "the escaped Exec value" grep -qxF 'Exec="/opt/a b/\\$x\\`y\\"z\\\\w%%/lintradesk"' "$WORK/nasty.desktop"

# Without rights: the entry stays as the administrator left it.
mkdir -p "$WORK/nobody/xdg" "$WORK/nobody/tmp"
chown -R nobody:nogroup "$WORK/nobody"; chmod 700 "$WORK/nobody/xdg"
chmod 755 "$WORK"
before=$(sha256sum < /etc/xdg/autostart/lintradesk.desktop)
check "the refusal as nobody" run_desktop nobody 'WithoutRights.*' \
  setpriv --reuid=nobody --regid=nogroup --clear-groups env LINTRA_EXPECT_ADMIN=0
check "the entry is unchanged" [ "$(sha256sum < /etc/xdg/autostart/lintradesk.desktop)" = "$before" ]

end_checks
