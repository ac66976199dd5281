#!/usr/bin/env bash
# Installs every Debian package that the build, the programs and the tests need.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-wayland libgl-dev libsqlcipher-dev liblnk-dev libbfio-dev libssl-dev zlib1g-dev
  qt6-webengine-dev xdg-utils
  libcanberra-dev libxcb1-dev
  libgtest-dev libgmock-dev googletest
  zip unzip p7zip-full xvfb xauth libnss3-tools
  clang-14 libclang-rt-14-dev
  openssl python3
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo DEBIAN_FRONTEND=noninteractive"
  if [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e lock -e partial)" ] || ! $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1; then
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi
