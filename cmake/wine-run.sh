#!/usr/bin/env bash
# Runs a Windows program of the build tree under Wine and passes its exit code on.
#
#   wine-run.sh PROGRAM.exe [ARGS...]
#
# CTest uses it as the cross-compiling emulator; it also works by hand. The
# Wine prefix is LINTRA_WINEPREFIX if set, else "wineprefix" in the build tree
# (the folder with CMakeCache.txt above the program or the working directory);
# programs run with CUPS_SERVER set get "wineprefix-cups-<hash>" there instead.
# The prefix is created on first use, under a lock, so parallel runs do not
# race. One wineserver with a persistence of LINTRA_WINESERVER_PERSIST seconds
# (default 60) serves all runs and then ends by itself.
set -u

WINE=${LINTRA_WINE:-/usr/lib/wine/wine64}
# The real server binary: Debian's wineserver wrapper forces -p0.
WINESERVER_BIN=${LINTRA_WINESERVER:-/usr/lib/wine/wineserver64}
[ -x "$WINESERVER_BIN" ] || WINESERVER_BIN=/usr/lib/wine/wineserver

if [ $# -lt 1 ]; then
    echo "usage: $0 PROGRAM.exe [ARGS...]" >&2
    exit 2
fi

# The build tree: the nearest folder with a CMakeCache.txt above a start folder.
find_build_tree() {
    local dir
    dir=$(cd "$1" 2>/dev/null && pwd -P) || return 1
    while [ -n "$dir" ]; do
        if [ -f "$dir/CMakeCache.txt" ]; then
            printf '%s\n' "$dir"
            return 0
        fi
        [ "$dir" = / ] && break
        dir=$(dirname "$dir")
    done
    return 1
}

prog=$1
shift
build=""
case "$prog" in
*/*) build=$(find_build_tree "$(dirname "$prog")") || build="" ;;
esac
[ -n "$build" ] || build=$(find_build_tree "$PWD") || build=""

if [ -n "${LINTRA_WINEPREFIX:-}" ]; then
    prefix=$LINTRA_WINEPREFIX
    state=${build:-$(dirname "$prefix")}
elif [ -n "$build" ]; then
    prefix=$build/wineprefix
    # Wine loads its printer list from CUPS once per session (the first
    # program that loads winspool does it and holds it; the others take its
    # list, and a program that sees another scheduler deletes the queues it
    # does not see). So each CUPS scheduler gets a prefix of its own.
    if [ -n "${CUPS_SERVER:-}" ]; then
        prefix=$build/wineprefix-cups-$(printf '%s' "$CUPS_SERVER" | cksum | cut -d' ' -f1)
    fi
    state=$build
else
    echo "$0: no build tree found above '$prog' or '$PWD'; set LINTRA_WINEPREFIX" >&2
    exit 2
fi

export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko prompts; no menu builder, which would write shortcuts the
# tests make (a setup's Start-menu entry) into the user's ~/.local and ~/.config.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINESERVER=$WINESERVER_BIN
# wineserver keeps its socket folder in TMPDIR: one of our own per build tree.
export TMPDIR=$state/winetmp
# No display unless LINTRA_WINE_DISPLAY names one (the tray tests and the
# screenshots on a virtual X display).
unset DISPLAY WAYLAND_DISPLAY
if [ -n "${LINTRA_WINE_DISPLAY:-}" ]; then
    export DISPLAY=$LINTRA_WINE_DISPLAY
fi
mkdir -p "$TMPDIR" || exit 2

# First use: create the prefix. The lock keeps parallel runs waiting until it
# is complete; the marker file says a previous creation finished.
mkdir -p "$(dirname "$prefix")" || exit 2
exec 9>"$prefix.lock" || exit 2
flock 9
if [ ! -f "$prefix/.lintra-ready" ]; then
    log=$prefix.wineboot.log
    if [ -d "$prefix" ]; then
        "$WINESERVER_BIN" -k >/dev/null 2>&1 9>&-
        rm -rf "$prefix"
    fi
    if ! timeout 300 "$WINE" wineboot -i >"$log" 2>&1 9>&-; then
        echo "$0: wineboot -i failed for $prefix" >&2
        cat "$log" >&2
        exit 2
    fi
    # Let the server end so that the registry is written to the prefix.
    "$WINESERVER_BIN" -w >/dev/null 2>&1 9>&-
    touch "$prefix/.lintra-ready"
fi
# Start the shared server; when one is running already this one exits with 2.
# (The server must not inherit the lock's descriptor.) The first program of a
# new server starts Wine's own processes (services, explorer, ...), which live
# as long as the server and keep their standard output and error: start them
# here with /dev/null, or CTest would wait for them to close its pipes.
if "$WINESERVER_BIN" -p"${LINTRA_WINESERVER_PERSIST:-60}" >/dev/null 2>&1 9>&-; then
    "$WINE" cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&-
fi
flock -u 9
exec 9>&-

exec "$WINE" "$prog" "$@"
