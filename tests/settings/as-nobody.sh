#!/bin/sh
# Runs a test program as the unprivileged user "nobody" when started as root
# (folder rights do not bind root), otherwise as the caller.
if [ "$(id -u)" -eq 0 ]; then
    exec setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
fi
exec "$@"
