#!/usr/bin/env bash
# Installs what building, testing and the demo need, when it is missing.
#   scripts/deps.sh   building, the tests (Clang builds the sanitizer run),
#                     the demo, the benchmark and scripts/fuzz.sh
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev libzip-dev zlib1g-dev libdeflate-dev libplist-dev
  xvfb xauth xdotool x11-utils imagemagick fonts-dejavu-core
  unzip zip libarchive-tools python3 xxd procps time util-linux
  dbus dbus-bin at-spi2-core python3-pyatspi
  clang lld libclang-rt-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
