#!/bin/sh
# The file systems of the failed-save tests, made when running as root:
#   DIR/full      a small tmpfs that the test fills up (marker file .mounted)
#   DIR/readonly  a read-only tmpfs holding an old lintra.ini
#
#   settings-fs.sh setup DIR | cleanup DIR
# Without root (or without mount) nothing is mounted and the tests skip.
set -u
cmd=${1:?setup or cleanup} dir=${2:?folder}

unmount_all() {
    for m in "$dir/full" "$dir/readonly"; do
        if mountpoint -q "$m" 2>/dev/null; then
            umount "$m" || umount -l "$m"
        fi
    done
}

case $cmd in
setup)
    unmount_all # left over from an interrupted run
    rm -rf "$dir"
    mkdir -p "$dir/full" "$dir/readonly" || exit 1
    if [ "$(id -u)" -ne 0 ]; then
        echo "not root: no test file systems"
        exit 0
    fi
    if ! mount -t tmpfs -o size=256k,mode=0777 lintra-settings-full "$dir/full"; then
        echo "cannot mount a tmpfs: no test file systems"
        exit 0
    fi
    : >"$dir/full/.mounted"
    mount -t tmpfs -o size=64k,mode=0755 lintra-settings-ro "$dir/readonly" || exit 1
    printf '\357\273\277[setup]\r\nrawport=515\r\nprinter=Star\r\n\r\n' >"$dir/readonly/lintra.ini"
    mount -o remount,ro "$dir/readonly" || exit 1
    echo "mounted $dir/full and $dir/readonly"
    ;;
cleanup)
    unmount_all
    rm -rf "$dir"
    ;;
*)
    echo "usage: $0 setup|cleanup DIR" >&2
    exit 2
    ;;
esac
