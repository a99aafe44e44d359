#!/bin/bash
# A real systemd for tests: systemd runs as PID 1 of new pid, mount, uts, ipc,
# net and cgroup namespaces, on a throw-away overlay of the host's / (the
# overlay's upper layer is a tmpfs; nothing of the host is written except one
# cgroup folder, removed on stop). Never run systemd on the real /: its
# tmpfiles rules would clean the host's /tmp. Inside, systemd-tmpfiles and
# every other clean-up are masked, so bound host folders stay as they are.
#
#   sandbox.sh start DIR          boot; returns once the manager is up
#   sandbox.sh exec  DIR cmd...   run cmd inside the sandbox's namespaces
#   sandbox.sh bus   DIR          DBUS_SYSTEM_BUS_ADDRESS for clients on the host
#   sandbox.sh stop  DIR          power off, wait, remove DIR and the cgroup
#
# DIR (absolute) holds the sandbox's state. SANDBOX_BIND (absolute folders, one
# per line, blanks allowed) binds host folders (the build tree) at the same
# paths inside; the sandbox has a /tmp of its own, so a checkout under the
# host's /tmp is seen inside only through such a bind; SANDBOX_NET=host shares
# the host's network (default: a private one with loopback only).
set -euo pipefail
cmd=${1:?start|exec|bus|stop}; S=${2:?state folder}; shift 2
case "$S" in /*) ;; *) echo "state folder must be absolute" >&2; exit 2;; esac
R=$S/root
SELF=$(readlink -f "$0")

cgroup2_root() {
  if [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ]; then echo /sys/fs/cgroup
  elif [ "$(stat -fc %T /sys/fs/cgroup/unified 2>/dev/null)" = cgroup2fs ]; then echo /sys/fs/cgroup/unified
  else echo "no cgroup2 hierarchy on this host" >&2; exit 1; fi
}
pid1() { cat "$S/pid1"; }
alive() { [ -s "$S/pid1" ] && kill -0 "$(pid1)" 2>/dev/null; }
# Whether PID 1 already lives in the sandbox's own root. Until its pivot_root
# (and for a number the system has since given to another process) the
# process's root is the host's, where nothing of a test may run.
booted() {
  [ -s "$S/pid1" ] && [ -s "$S/name" ] &&
    [ "$(cat "/proc/$(pid1)/root/etc/lintra-sandbox" 2>/dev/null)" = "$(cat "$S/name")" ]
}

case "$cmd" in
start)
  if [ -e "$S" ]; then "$SELF" stop "$S" >/dev/null 2>&1 || true; fi
  mkdir -p "$S/ovl" "$R"
  echo "lintra-sandbox-$$-$RANDOM" > "$S/name"
  inner=(unshare --pid --fork --mount --propagation private --uts --ipc)
  [ "${SANDBOX_NET:-}" = host ] || inner+=(--net)
  inner+=("$SELF" inner "$S")
  # script(1) gives PID 1 a pty for /dev/console; its output goes to console.log.
  # It runs its command through a shell: every word is quoted for it.
  setsid script -qfec "$(printf '%q ' "${inner[@]}")" \
      "$S/console.log" </dev/null >/dev/null 2>&1 &
  echo $! > "$S/script.pid"
  for _ in $(seq 1 300); do
    if [ -s "$S/pid1" ] && ! alive; then echo "PID 1 died; see $S/console.log" >&2; exit 1; fi
    if booted; then
      state=$(nsenter -t "$(pid1)" -a -r -w -- systemctl is-system-running 2>/dev/null || true)
      case "$state" in running|degraded) break;; esac
    fi
    sleep 0.1
  done
  case "${state:-}" in running|degraded) ;; *) echo "systemd did not come up; see $S/console.log" >&2; exit 1;; esac
  echo "pid1=$(pid1) state=$state"
  ;;
inner)
  # PID 1 of the new pid namespace. /proc is still the host's here, so the
  # parent pid of cut is our pid as the host sees it.
  CG=$(cgroup2_root)/$(cat "$S/name")
  mkdir "$CG"; echo $$ > "$CG/cgroup.procs"
  cut -d' ' -f4 /proc/self/stat > "$S/pid1"
  exec unshare --cgroup "$SELF" inner2 "$S"
  ;;
inner2)
  CONSOLE=$(tty || true)
  mount -t tmpfs -o mode=700 lintra-ovl "$S/ovl"
  mkdir "$S/ovl/upper" "$S/ovl/work"
  mount -t overlay lintra-root -o "lowerdir=/,upperdir=$S/ovl/upper,workdir=$S/ovl/work" "$R"
  mount -t proc -o nosuid,nodev,noexec proc "$R/proc"
  mount --bind "$R/proc/sys" "$R/proc/sys"; mount -o remount,bind,ro "$R/proc/sys"
  [ -e "$R/proc/sysrq-trigger" ] && mount --bind /dev/null "$R/proc/sysrq-trigger"
  mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$R/sys"
  # Without its own cgroup2 mount systemd would take over the host's v1 hierarchies.
  mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 "$R/sys/fs/cgroup"
  mount -t tmpfs -o mode=755,nosuid,size=16m lintra-dev "$R/dev"
  for n in null zero full random urandom tty; do touch "$R/dev/$n"; mount --bind "/dev/$n" "$R/dev/$n"; done
  mkdir -p "$R/dev/pts" "$R/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$R/dev/pts"
  ln -s pts/ptmx "$R/dev/ptmx"; ln -s /proc/self/fd "$R/dev/fd"
  ln -s /proc/self/fd/0 "$R/dev/stdin"; ln -s /proc/self/fd/1 "$R/dev/stdout"; ln -s /proc/self/fd/2 "$R/dev/stderr"
  mount -t tmpfs -o mode=1777,nosuid,nodev lintra-shm "$R/dev/shm"
  if [ -n "$CONSOLE" ]; then touch "$R/dev/console"; mount --bind "$CONSOLE" "$R/dev/console"; fi
  mount -t tmpfs -o mode=755,nosuid,nodev lintra-run "$R/run"
  mount -t tmpfs -o mode=1777,nosuid,nodev lintra-tmp "$R/tmp"
  while IFS= read -r d; do
    [ -n "$d" ] || continue
    case "$d" in /?*) ;; *) echo "a bound folder must be absolute and not /: '$d'" >&2; exit 1;; esac
    mkdir -p "$R$d"; mount --rbind "$d" "$R$d"
  done <<< "${SANDBOX_BIND:-}"
  # Everything written below must land in the overlay: a bind that covers
  # a system folder would carry it to the host.
  for d in "$R" "$R/etc" "$R/usr" "$R/var" "$R/opt"; do
    [ "$(stat -fc %T "$d")" = overlayfs ] || { echo "$d is not the sandbox's overlay" >&2; exit 1; }
  done
  # The sandbox's own configuration, written into the overlay only: none of
  # the host's daemons, a target of our own to boot into.
  E=$R/etc/systemd/system
  rm -rf "$E"/*.wants "$E/dbus-org.freedesktop.timesync1.service"
  for u in cups.socket cups.service cups.path cups-browsed.service postgresql.service \
           getty@tty1.service systemd-timesyncd.service systemd-pstore.service; do ln -sf /dev/null "$E/$u"; done
  # Nothing that cleans may run: the bound folders are the host's own, and
  # the tmpfiles rules (D /tmp, D! /tmp/.X11-unix, the age of files in
  # /var/tmp) would empty them at boot or on the daily clean.
  for u in systemd-tmpfiles-setup.service systemd-tmpfiles-clean.service systemd-tmpfiles-clean.timer \
           system-update-cleanup.service e2scrub_reap.service; do ln -sf /dev/null "$E/$u"; done
  cat > "$E/lintra-sandbox.target" <<'UNIT'
[Unit]
Description=lintra test sandbox
Requires=basic.target
Wants=dbus.service
After=basic.target dbus.service
AllowIsolate=yes
UNIT
  cat "$S/name" > "$R/etc/hostname"
  cat "$S/name" > "$R/etc/lintra-sandbox"
  rm -f "$R/etc/machine-id"; tr -d - < /proc/sys/kernel/random/uuid > "$R/etc/machine-id"
  cd "$R"; mkdir -p .oldroot
  pivot_root . .oldroot
  umount -l /.oldroot; rmdir /.oldroot
  exec setpriv --bounding-set -sys_module,-sys_time,-sys_rawio,-syslog,-wake_alarm,-block_suspend,-mac_admin,-mac_override,-sys_pacct \
       env -i container=lintra TERM=dumb /usr/lib/systemd/systemd --system --unit=lintra-sandbox.target \
       --show-status=no --log-target=console
  ;;
bus)
  echo "unix:path=/proc/$(pid1)/root/run/dbus/system_bus_socket"
  ;;
exec)
  booted || { echo "the sandbox in $S is not running" >&2; exit 1; }
  # -r -w: the root and working folder of PID 1.
  exec nsenter -t "$(pid1)" -a -r -w -- "$@"
  ;;
stop)
  [ -d "$S" ] || exit 0
  P=$(cat "$S/pid1" 2>/dev/null || true)
  if [ -n "$P" ] && kill -0 "$P" 2>/dev/null; then
    kill -s SIGRTMIN+4 "$P"            # systemd's "power off"
    for _ in $(seq 1 600); do kill -0 "$P" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$P" 2>/dev/null && kill -KILL "$P"   # the namespace's init: takes all with it
  fi
  SP=$(cat "$S/script.pid" 2>/dev/null || true)
  for _ in $(seq 1 40); do [ -n "$SP" ] && kill -0 "$SP" 2>/dev/null || break; sleep 0.05; done
  if [ -s "$S/name" ]; then
    CG=$(cgroup2_root)/$(cat "$S/name")
    [ -d "$CG" ] && find "$CG" -depth -type d -exec rmdir {} \;
  fi
  # The overlay and the binds lived in the sandbox's mount namespace: the
  # folders left here are empty mount points.
  if [ -z "${SANDBOX_KEEP:-}" ] && ! mountpoint -q "$R"; then rm -rf "$S"; fi
  ;;
*) echo "unknown command $cmd" >&2; exit 2;;
esac
