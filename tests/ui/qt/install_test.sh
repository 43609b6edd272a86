#!/usr/bin/env bash
# `cmake --install` of a build puts both programs, their manual pages side by side, the desktop
# entry and the icon in every hicolor size where a desktop looks for them.
#
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/varnel-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
for program in varnel varnel-flash; do
  [[ -x "$prefix/bin/$program" ]] || fail "bin/$program missing or not executable"
done
for page in varnel varnel-flash; do
  [[ -f "$prefix/share/man/man1/$page.1.gz" ]] || fail "no manual page share/man/man1/$page.1.gz"
done
desktop="$prefix/share/applications/varnel.desktop"
[[ -f "$desktop" ]] || fail "no desktop entry"
for line in "Type=Application" "Exec=varnel" "Icon=varnel" "Name=Varnel"; do
  grep -qx "$line" "$desktop" || fail "the desktop entry lacks $line"
done
for size in 16 32 48 64 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/varnel.png"
  [[ -f "$icon" ]] || fail "no ${size}x${size} icon"
  [[ "$(identify -format '%wx%h' "$icon")" == "${size}x${size}" ]] || fail "$icon is not ${size}x${size}"
done
echo "PASS: programs, manual pages, desktop entry and icons installed"
