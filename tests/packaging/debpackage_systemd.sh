#!/bin/bash
# The Debian package installed for real, inside a systemd sandbox (its own
# overlay of /, so the host's dpkg database and /opt stay untouched):
#   debpackage_systemd.sh BUILD_DIR CUPS_DIR SANDBOX_SCRIPT CPACK
# builds the .deb with CPack, checks its dependencies, installs it with dpkg,
# validates the menu entry, checks that no folder of the installation is
# writable by other users, registers the service with the command of the
# desktop's service page, prints a job through it into the private CUPS
# scheduler, then removes (service stopped and unregistered, settings and log
# kept) and purges it (nothing left).
set -uo pipefail
. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"
BUILD=${1:?build dir}; CUPS=${2:?cups dir}; SB=${3:?sandbox script}; CPACK=${4:?cpack}
TESTS=$(cd "$(dirname "$SB")/.." && pwd)
WORK=$BUILD/deb-test
STATE=$WORK/sandbox
APP=/opt/lintra
EXE=$APP/lintrahost/lintrahost
in_sb() { "$SB" exec "$STATE" "$@"; }
wait_for() { local i; for i in $(seq 1 100); do eval "$1" && return 0; sleep 0.1; done; return 1; }
cleanup() { "$SB" stop "$STATE" >/dev/null 2>&1; rm -rf "$WORK"; }
trap cleanup EXIT

rm -rf "$WORK"; mkdir -p "$WORK/pkg"
if ! "$CPACK" -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/pkg" >"$WORK/cpack.log" 2>&1; then
  cat "$WORK/cpack.log"; echo "not ok - cpack built no package"; exit 1
fi
DEB=$(ls "$WORK"/pkg/lintra_*_amd64.deb)
depends=$(dpkg-deb -f "$DEB" Depends)
check "dpkg-shlibdeps filled Depends (libcups2, Qt Widgets, libsystemd0)" \
  bash -c "grep -q 'libcups2 ' <<<'$depends' && grep -q 'libqt6widgets6 ' <<<'$depends' && grep -q 'libsystemd0 ' <<<'$depends'"
# Debian's own checks of a package: no errors (warnings are shown).
if command -v lintian >/dev/null; then
  # lintian keeps its own temporary files in TMPDIR: in the test's folder, not /tmp.
  mkdir -p "$WORK/lintian-tmp"
  TMPDIR="$WORK/lintian-tmp" lintian --allow-root "$DEB" >"$WORK/lintian.log" 2>&1
  grep -v '^running with root' "$WORK/lintian.log" | sed 's/^/# lintian: /'
  check "lintian finds no errors in the package" bash -c "! grep -q '^E: ' '$WORK/lintian.log'"
else
  echo "# lintian is not installed: the package's Debian checks are left out"
fi

SANDBOX_BIND="$BUILD"$'\n'"$CUPS"$'\n'"$TESTS" "$SB" start "$STATE" >/dev/null || { echo "not ok - sandbox did not boot"; exit 1; }
# The service's port, picked free in the sandbox's own network.
PORT=$(free_port in_sb)
# Everything the package or its programs may touch, before and after.
snapshot() {
  in_sb sh -c 'find /opt /usr/bin /usr/share/applications /usr/share/icons/hicolor /etc/systemd/system \
                    /etc/xdg/autostart /etc/logrotate.d /var/lib/dpkg/info 2>/dev/null | grep -v "\.cache$" | sort'
}
snapshot > "$WORK/before"

out=$(in_sb dpkg -i "$DEB" 2>&1); rc=$?
check "dpkg -i installs the package" [ "$rc" = 0 ]
[ "$rc" = 0 ] || echo "$out"
check "the programs are in /opt/lintra, the service program beneath" \
  in_sb test -x $APP/lintradesk -a -x $EXE
check "lintradesk is on the PATH" [ "$(in_sb sh -c 'readlink -f "$(command -v lintradesk)"')" = $APP/lintradesk ]
out=$(in_sb desktop-file-validate /usr/share/applications/lintradesk.desktop 2>&1); rc=$?
check "the menu entry passes desktop-file-validate" [ "$rc" = 0 -a -z "$out" ]
check "its icon is in the theme" in_sb test -s /usr/share/icons/hicolor/scalable/apps/lintradesk.svg
conffiles=$(in_sb dpkg-query -W -f='${Conffiles}' lintra)
check "the log rotation rule is installed as a conffile" grep -q '^ /etc/logrotate.d/lintra ' <<<"$conffiles"
out=$(in_sb logrotate -d -s "$WORK/logrotate.state" /etc/logrotate.d/lintra 2>&1); rc=$?
check "and logrotate -d reads it without an error" [ "$rc" = 0 -a -z "$(grep -i 'error' <<<"$out")" ]
[ "$rc" = 0 ] || echo "$out" | sed 's/^/# logrotate: /'
check "the service is not registered by the installation" in_sb test ! -e /etc/systemd/system/lintrahost1.service
check "every folder of the installation belongs to root and is writable by no one else" \
  [ -z "$(in_sb find $APP ! -path $APP/lintra.ini \( ! -user root -o -perm /022 \) -print)" ]
check "so a normal user cannot write the settings beside the program" \
  bash -c "! $(printf '%q ' "$SB") exec $(printf '%q ' "$STATE") setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'test -w $APP || : > $APP/lintra.ini' 2>/dev/null"
check "the settings file belongs to root and the print administrators (lpadmin), who may write it" \
  [ "$(in_sb stat -c '%U %G %a' $APP/lintra.ini)" = "root lpadmin 664" ]
check "so a member of lpadmin can change the settings, the folder staying closed" \
  in_sb setpriv --reuid=nobody --regid=nogroup --groups=lpadmin sh -c "test -w $APP/lintra.ini && ! test -w $APP"

# What the administrator does next: the settings (as the desktop program saves
# them), the service page's command, a start; the first job.
printf '\xEF\xBB\xBF[setup]\r\nrawport=%s\r\nprinter=lintra-raw\r\nautospustitchb=0\r\npospustenichb=1\r\n\r\n' "$PORT" |
  in_sb sh -c "cat > $APP/lintra.ini"
# The private scheduler's socket where a system's CUPS has it: the service's
# private /tmp would hide a build tree under the host's /tmp.
in_sb mkdir -p /run/cups
in_sb mount --bind "$CUPS/run" /run/cups
in_sb sh -c "mkdir -p /etc/cups && echo 'ServerName /run/cups/cups.sock' > /etc/cups/client.conf"
printf '[Desktop Entry]\nType=Application\nName=lintradesk\nExec="%s"\n' "$APP/lintradesk" |
  in_sb sh -c "mkdir -p /etc/xdg/autostart && cat > /etc/xdg/autostart/lintradesk.desktop"
out=$(in_sb "$EXE" /install 2>&1); rc=$?
check "the service page's command registers the service" [ "$rc" = 0 -a "$out" = "Service installed successfully" ]
in_sb systemctl start lintrahost1; rc=$?
check "the service starts" [ "$rc" = 0 -a "$(in_sb systemctl show -P ActiveState lintrahost1)" = active ]
job=$WORK/job.bin
{ printf '\033%%-12345X@PJL\r\n\000installed from the package\n'; head -c 50000 /dev/urandom; } > "$job"
arrived() { local f; for f in "$CUPS/out/lintra-raw"/*.prn; do cmp -s "$job" "$f" && return 0; done; return 1; }
in_sb bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT && cat '$job' >&3"
check "a job prints byte for byte" wait_for arrived
check "and is logged in lintrahost/lintra.log" wait_for "in_sb grep -q 'OK: ' $APP/lintrahost/lintra.log"
# A turn of the rule while the service runs: the lines so far go into a
# dated copy, and the service goes on writing the same file.
in_sb logrotate -f -s "$WORK/logrotate.state" /etc/logrotate.d/lintra
check "logrotate copies the log into a dated file and empties it" \
  in_sb sh -c "grep -q 'OK: ' $APP/lintrahost/lintra.log-* && test ! -s $APP/lintrahost/lintra.log"
in_sb bash -c "exec 3<>/dev/tcp/127.0.0.1/$PORT && printf 'after the turn' >&3"
check "the next job's line is in the service's log again" \
  wait_for "in_sb grep -q ' OK: \[127.0.0.1\] 14 byt' $APP/lintrahost/lintra.log"

# apt remove: the service stopped and unregistered, the settings and the log kept.
out=$(in_sb dpkg -r lintra 2>&1); rc=$?
check "dpkg -r removes the package" [ "$rc" = 0 ]
[ "$rc" = 0 ] || echo "$out"
check "the service is stopped" bash -c "[ \"\$($(printf '%q ' "$SB") exec $(printf '%q ' "$STATE") systemctl is-active lintrahost1)\" != active ]"
check "and unregistered" in_sb test ! -e /etc/systemd/system/lintrahost1.service -a \
  ! -e /etc/systemd/system/multi-user.target.wants/lintrahost1.service
check "systemd no longer knows it" [ "$(in_sb systemctl show -P LoadState lintrahost1)" = not-found ]
check "the start-at-logon entry is gone" in_sb test ! -e /etc/xdg/autostart/lintradesk.desktop
check "the programs are gone" in_sb test ! -e $APP/lintradesk -a ! -e $EXE -a ! -e /usr/bin/lintradesk
check "the settings and the log stay" in_sb test -s $APP/lintra.ini -a -s $APP/lintrahost/lintra.log

# apt purge: nothing left.
out=$(in_sb dpkg --purge lintra 2>&1); rc=$?
check "dpkg --purge purges it" [ "$rc" = 0 ]
snapshot > "$WORK/after"
check "nothing is left behind" diff "$WORK/before" "$WORK/after"

end_checks
