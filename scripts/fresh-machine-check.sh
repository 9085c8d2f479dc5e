#!/usr/bin/env bash
# Follows the README's set-up on a minimal Debian 12 made for the purpose: bootstraps one
# into a folder, installs make and git there as the README's first line does, clones this
# checkout's committed HEAD into it and runs `make test` inside with chroot.
#
#   sudo scripts/fresh-machine-check.sh [--keep] [--jobs N] [--target TARGET] [DIR]
#
# DIR (default: a new folder under /var/tmp) must be empty or missing. --jobs is passed to
# make as JOBS (default: the number of cores), --target replaces `test` (e.g. `build`), and
# --keep leaves the bootstrapped tree behind for a look afterwards. MIRROR picks the Debian
# mirror. Everything this script mounts is unmounted again when it ends, however it ends.
set -euo pipefail

keep=0
jobs=$(nproc)
target=test
dir=""
while [ $# -gt 0 ]; do
    case "$1" in
    --keep) keep=1 ;;
    --jobs) jobs="$2"; shift ;;
    --target) target="$2"; shift ;;
    -h | --help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fresh-machine-check: unknown option $1" >&2; exit 2 ;;
    *) dir="$1" ;;
    esac
    shift
done

[ "$(id -u)" -eq 0 ] || { echo "fresh-machine-check: run it as root (debootstrap, mount and chroot need it)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "fresh-machine-check: needs debootstrap (apt-get install debootstrap)" >&2; exit 2; }

src=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
mirror=${MIRROR:-http://deb.debian.org/debian}
if [ -z "$dir" ]; then
    dir=$(mktemp -d /var/tmp/sandpiper-fresh.XXXXXX)
else
    mkdir -p "$dir"
    [ -z "$(ls -A "$dir")" ] || { echo "fresh-machine-check: $dir is not empty" >&2; exit 2; }
fi
dir=$(realpath "$dir")

# Mount points in the order they were made; cleanup takes them off newest first.
mounted=()
mount_at() {
    local where="${@: -1}"
    mount "$@"
    mounted+=("$where")
}

cleanup() {
    local rc=$?
    set +e
    # Daemons the tests left running inside would keep the mounts busy: end them, and only
    # them, by the root they run in.
    local pid
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
        [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$dir" ] && kill -KILL "$pid" 2>/dev/null
    done
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}"
    done
    if findmnt -rn -o TARGET | grep -q "^$dir\(/\|\$\)"; then
        echo "fresh-machine-check: still mounted below $dir, left in place:" >&2
        findmnt -rn -o TARGET | grep "^$dir\(/\|\$\)" >&2
    elif [ "$keep" -eq 0 ]; then
        rm -rf --one-file-system "$dir"
    else
        echo "fresh-machine-check: the tree is kept in $dir"
    fi
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

phase_start=$SECONDS
phase() {
    local now=$SECONDS
    [ -n "${phase_name:-}" ] && echo "== $phase_name: $((now - phase_start)) s"
    phase_name="$1"
    phase_start=$now
    [ -n "$phase_name" ] && echo "== $phase_name"
    return 0
}
total_start=$SECONDS

phase "debootstrap --variant=minbase bookworm"
debootstrap --variant=minbase bookworm "$dir" "$mirror" >"$dir.debootstrap.log" 2>&1 ||
    { tail -20 "$dir.debootstrap.log" >&2; exit 1; }
rm -f "$dir.debootstrap.log"

phase "mounts"
# A folder bound onto itself is a mount point, as the root of a real machine is.
mount_at --bind "$dir" "$dir"
mount_at -t proc proc "$dir/proc"
mount_at -t sysfs sysfs "$dir/sys"
mount_at --rbind /dev "$dir/dev"
mount --make-rslave "$dir/dev"
mount_at -t tmpfs -o mode=755 tmpfs "$dir/run"
# A booted Debian has /run/samba from samba's tmpfiles.d entry; a chroot boots nothing.
mkdir -p "$dir/run/samba" "$dir/run/lock"
# Daemons installed inside must not start on the host's network: refuse every service start,
# as chroot builders do.
printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
chmod 755 "$dir/usr/sbin/policy-rc.d"
# The source to clone: this checkout's committed HEAD, as a bare repository inside, since a
# worktree's .git points outside the new root.
git init -q --bare "$dir/srv/sandpiper.git"
git -C "$src" push -q "$dir/srv/sandpiper.git" HEAD:refs/heads/main
git --git-dir="$dir/srv/sandpiper.git" symbolic-ref HEAD refs/heads/main

in_chroot() {
    chroot "$dir" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive /bin/bash -euo pipefail -c "$1"
}

phase "apt-get install make git"
in_chroot 'apt-get update -q >/dev/null && apt-get install -y -q make git >/dev/null'

phase "git clone"
in_chroot 'git clone -q /srv/sandpiper.git /root/sandpiper && git -C /root/sandpiper log -1 --format="at %h %s"'

phase "make $target JOBS=$jobs"
set +e
# Each line stamped with the seconds since make started, to tell its steps' times apart.
make_start=$SECONDS
in_chroot "cd /root/sandpiper && make $target JOBS=$jobs" 2>&1 |
    while IFS= read -r line; do printf '[%5d s] %s\n' $((SECONDS - make_start)) "$line"; done |
    tee "$dir.make.log"
rc=${PIPESTATUS[0]}
set -e
phase ""
echo "== total: $((SECONDS - total_start)) s; make $target exited $rc (log: $dir.make.log)"
exit "$rc"
