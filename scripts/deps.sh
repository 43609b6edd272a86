#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages the build and the tests need and that are missing.
#   bash scripts/deps.sh            the Linux build and its tests
#   bash scripts/deps.sh windows    also the Windows programs' cross compiler and wine, to run them here
#   bash scripts/deps.sh fuzz       also clang 14 and libFuzzer (scripts/fuzz.sh)
#   bash scripts/deps.sh coverage   also gcovr (scripts/coverage.sh)
#   bash scripts/deps.sh lint       also lintian, to check the Debian package (not in CI)
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config binutils
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
  help2man dpkg-dev file groff-base
  qt6-base-dev fonts-dejavu-core
  xvfb xauth xdotool x11-utils openbox imagemagick
)
for extra in "$@"; do
  case "$extra" in
    windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64 fonts-wine) ;;
    fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    coverage) packages+=(gcovr) ;;
    lint) packages+=(lintian) ;;
    *) echo "deps.sh: unknown extra '$extra' (windows, fuzz, coverage, lint)" >&2; exit 2 ;;
  esac
done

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
