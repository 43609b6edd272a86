#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages the build and the tests need and that are missing.
#   bash scripts/deps.sh            the Linux build and its tests
#   bash scripts/deps.sh windows    also the Windows programs' cross compilers (64- and 32-bit), wine
#                                   (with its 32-bit half where the kernel runs 32-bit programs: the
#                                   i386 architecture is added to dpkg for it) and the packaging
#                                   tools: zip, wixl and msitools (MSI), osslsigncode, Python-Markdown
#                                   (the manual)
#   bash scripts/deps.sh fuzz       also clang 14 and libFuzzer (scripts/fuzz.sh)
#   bash scripts/deps.sh coverage   also gcovr (scripts/coverage.sh)
#   bash scripts/deps.sh lint       also lintian, to check the Debian package (not in CI)
set -euo pipefail
source "$(dirname "$0")/lib/i386_support.sh"

packages=(
  g++ cmake ninja-build pkg-config binutils
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
  libzip-dev libgcrypt20-dev
  help2man dpkg-dev file groff-base srecord
  qt6-base-dev fonts-dejavu-core
  xvfb xauth xdotool x11-utils openbox imagemagick
  ser2net
  # the Python package: its tests and its offline install (pip, setuptools, wheel)
  python3-pytest python3-setuptools python3-pip python3-venv python3-wheel
)
foreign_architectures=()
for extra in "$@"; do
  case "$extra" in
    windows)
      packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 fonts-wine
                 zip unzip wixl msitools osslsigncode openssl python3-yaml python3-markdown
                 libgcrypt-mingw-w64-dev)
      # The 32-bit programs run under wine's 32-bit half, where the kernel runs 32-bit code.
      if kernel_runs_i386; then
        packages+=(wine32:i386)
        foreign_architectures+=(i386)
      else
        echo "deps.sh: this kernel runs no 32-bit programs: wine32 is left out (the 32-bit" \
          "Windows programs are built and packaged here, not run)" >&2
      fi ;;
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

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
# A package of another architecture (wine32:i386) is found only once dpkg knows that architecture;
# the package lists are read again after it is added.
for arch in "${foreign_architectures[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "Adding the $arch architecture to dpkg"
    "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The tests start ser2net themselves, on loopback with their own configuration. Debian's package
# also enables a system service whose default configuration serves /dev/ttyS0 (the console) and
# other ports on localhost: where systemd runs, that service is turned off.
if [[ " ${missing[*]} " == *" ser2net "* && -d /run/systemd/system ]]; then
  "${sudo_cmd[@]}" systemctl disable --now ser2net.service || true
fi
