#!/bin/sh
# Runs a test program in a network namespace of its own where it can (as root), so that the
# ports it binds on loopback meet neither a server of this machine, such as Debian's own nmbd
# on 0.0.0.0:137, nor another test running beside it. Elsewhere the program runs as it is,
# and its tests that need root skip.
# Nor do they read this machine's own settings file: only the ones they write themselves.
: "${SANDPIPER_SYSTEM_CONFIG:=/nonexistent/sandpiper/sandpiper.conf}"
export SANDPIPER_SYSTEM_CONFIG
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
fi
exec "$@"
