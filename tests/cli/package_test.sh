#!/usr/bin/env bash
# The Debian package that cpack makes from a build: its control fields, the files it installs,
# and the installed varnel-flash run from the unpacked package (no root, nothing installed on the
# machine): --version, the manual page, and a whole update of the simulated device.
#
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}

version=$("$build/bin/varnel-flash" --version)
version=${version#varnel-flash }
[[ "$(dpkg-deb -f "$deb" Package)" == varnel ]] || fail "package name"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt6widgets6; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/varnel usr/bin/varnel-flash usr/share/man/man1/varnel-flash.1.gz \
  usr/share/applications/varnel.desktop usr/share/icons/hicolor/48x48/apps/varnel.png; do
  [[ -e "$work/root/$file" ]] || fail "the package lacks /$file"
done
flash="$work/root/usr/bin/varnel-flash"
[[ "$("$flash" --version)" == "varnel-flash $version" ]] || fail "installed --version"
man_text=$(zcat "$work/root/usr/share/man/man1/varnel-flash.1.gz")
for option in --port --verify --skip-if-current --json --list-ports; do
  [[ "$man_text" == *"${option//-/\\-}"* ]] || fail "the manual page lacks $option"
done
"$flash" --simulate >"$work/run.txt" 2>&1 || { cat "$work/run.txt" >&2; fail "installed program's update"; }
[[ "$(tail -n 1 "$work/run.txt")" == "MCU verification successfull" ]] || fail "the update's last line"
echo "PASS: $(basename "$deb") installs the programs, the manual page and the desktop files; its varnel-flash runs"
