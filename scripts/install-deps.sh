#!/usr/bin/env bash
# Installs the Debian packages Sandpiper needs to build, run and test, where missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    qt6-base-dev libgl-dev fonts-ipafont-gothic fonts-noto-cjk
    nettle-dev libsqlite3-dev sqlite3 libpq-dev postgresql libxlsxwriter-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    samba samba-common-bin smbclient python3-impacket
    libkrb5-dev libldap-dev libsasl2-dev libsasl2-modules-gssapi-mit samba-ad-provision winbind
    libnss-wrapper krb5-user faketime
    iproute2 xvfb nmap nbtscan
    clang-format clang-tidy
    chromium man-db lintian systemd
    libreoffice-calc-nogui
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "install-deps: installing needs root, and there is no sudo here:" >&2
        echo "  run it as root once (su -c ./scripts/install-deps.sh), or install sudo" >&2
        exit 1
    fi
    sudo="sudo"
fi
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
