#!/usr/bin/env bash
# Builds the Debian package from the tree in build/, has lintian check it (no errors
# allowed), installs it and runs the installed sandpiper-cli. For CI, as root.
set -euo pipefail
cd "$(dirname "$0")/.."
make deb
deb=$(ls build/sandpiper_*.deb)
lintian --fail-on error "$deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "./$deb"
/usr/bin/sandpiper-cli --version
