#!/usr/bin/env bash
# Builds the Debian package from the tree in build/, has lintian check it (no tag allowed,
# down to the informational and pedantic ones), checks that each program is hardened as a
# Debian package's would be, installs it, runs the installed sandpiper-cli and checks the
# nightly batch's units and user. For CI, as root.
set -euo pipefail
cd "$(dirname "$0")/.."
make deb
deb=$(ls build/sandpiper_*.deb)
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb"

# What lintian does not look at: a position-independent executable, the stack protector,
# and relocations read-only and bound at start-up (lintian checks fortify and bindnow).
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for program in "$unpacked"/usr/bin/*; do
    name=${program#"$unpacked"}
    # Read whole first: grep -q ending a pipe early would fail it under pipefail.
    header=$(readelf -hW "$program")
    segments=$(readelf -lW "$program")
    dynamic=$(readelf -dW "$program")
    symbols=$(readelf -sW --dyn-syms "$program")
    grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" || { echo "$name: not PIE" >&2; exit 1; }
    grep -q GNU_RELRO <<<"$segments" || { echo "$name: no RELRO" >&2; exit 1; }
    grep -Eq 'FLAGS_1.*NOW' <<<"$dynamic" || { echo "$name: not bound now" >&2; exit 1; }
    grep -q '__stack_chk_fail' <<<"$symbols" || { echo "$name: no stack protector" >&2; exit 1; }
    grep -Eq '__[a-z0-9_]+_chk@' <<<"$symbols" || { echo "$name: no fortified calls" >&2; exit 1; }
    echo "$name: PIE, RELRO, bound now, stack protector, fortified calls"
done

# The nightly batch's service runs the packaged program.
unit=$unpacked/usr/lib/systemd/system/sandpiper-batch.service
grep -qx 'ExecStart=/usr/bin/sandpiper-cli batch --verbose' "$unit" ||
    { echo "sandpiper-batch.service: does not run /usr/bin/sandpiper-cli" >&2; exit 1; }

DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "./$deb"
/usr/bin/sandpiper-cli --version
# Installed, the units are as systemd reads them, and the batch's user is there.
systemd-analyze verify /usr/lib/systemd/system/sandpiper-batch.service \
    /usr/lib/systemd/system/sandpiper-batch.timer
getent passwd sandpiper >/dev/null || { echo "no sandpiper user after the install" >&2; exit 1; }
