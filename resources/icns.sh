#!/usr/bin/env bash
# icns.sh SOURCE.png OUT.icns: the bundle's icon, every size that the icns
# format keeps as its own picture (16, 32, 48, 128, 256, 512 and 1024), each
# drawn down from the 1024 × 1024 source. Needs ImageMagick and png2icns
# (icnsutils).
set -euo pipefail
source=$1 out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pngs=()
for size in 16 32 48 128 256 512 1024; do
  # png2icns takes 8-bit RGBA only, whatever ImageMagick would choose.
  convert "$source" -resize "${size}x${size}" -define png:color-type=6 -depth 8 -strip \
    "$work/$size.png"
  pngs+=("$work/$size.png")
done
mkdir -p "$(dirname "$out")"
png2icns "$work/out.icns" "${pngs[@]}" >/dev/null
mv "$work/out.icns" "$out"
