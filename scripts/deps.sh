#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages the build and the tests need and that are missing.
#   deps.sh            the Linux build and its tests
#   deps.sh windows    also the Windows programs' cross compiler and wine, to run them here
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config binutils
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
  help2man dpkg-dev file
  qt6-base-dev fonts-dejavu-core
  xvfb xauth xdotool x11-utils openbox imagemagick
)
if [[ "${1:-}" == windows ]]; then
  packages+=(g++-mingw-w64-x86-64-posix wine wine64 fonts-wine)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
