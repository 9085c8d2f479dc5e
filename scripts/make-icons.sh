#!/usr/bin/env bash
# Renders the PNG icons from data/icons/sandpiper.svg (needs librsvg2-bin). Run it after
# changing the SVG and commit both.
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
for size in 48 256; do
    rsvg-convert -w "$size" -h "$size" sandpiper.svg -o "sandpiper-$size.png"
done
