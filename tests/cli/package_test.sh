#!/usr/bin/env bash
# The Debian package that cpack makes from a build: its control fields, the files it installs
# (the copyright file in Debian's machine-readable form, made from LICENSE; the changelog; a
# manual page for each program), and the installed varnel-flash run from the unpacked package (no
# root, nothing installed on the machine): --version, the manual page, and a whole update of the
# simulated device.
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
for library in libc6 libstdc++6 libqt6widgets6 libzip4 libgcrypt20; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/varnel usr/bin/varnel-flash usr/bin/varnel-bundle \
  usr/share/man/man1/varnel-flash.1.gz usr/share/man/man1/varnel-bundle.1.gz \
  usr/share/man/man1/varnel.1.gz usr/share/doc/varnel/copyright usr/share/doc/varnel/changelog.gz \
  usr/share/applications/varnel.desktop usr/share/icons/hicolor/48x48/apps/varnel.png \
  usr/lib/libvarnel.so.1 usr/include/varnel/varnel.h usr/lib/pkgconfig/varnel.pc \
  usr/lib/cmake/Varnel/VarnelConfig.cmake usr/lib/python3/dist-packages/varnel/__init__.py; do
  [[ -e "$work/root/$file" ]] || fail "the package lacks /$file"
done

# The copyright file: Debian's machine-readable format, the notice and the licence of LICENSE.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
copyright="$work/root/usr/share/doc/varnel/copyright"
[[ "$(head -n1 "$copyright")" == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
  fail "copyright: not in the machine-readable format"
notice=$(grep -m1 '^Copyright (c) ' "$source_dir/LICENSE")
for line in "Upstream-Name: varnel" "Files: *" "Copyright: ${notice#Copyright (c) }" "License: Expat"; do
  grep -qxF "$line" "$copyright" || fail "copyright lacks '$line'"
done
# Every line of the licence's text, indented by one space ("." for an empty line).
sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" |
  sed -e 's/^$/./' -e 's/^/ /' >"$work/licence.txt"
[[ "$(sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2)" == "$(cat "$work/licence.txt")" ]] ||
  fail "copyright: the licence text differs from LICENSE"

# The changelog: Debian's format (dpkg reads it), this version at its head, compressed as lintian
# expects of a package without a Debian revision.
zcat "$work/root/usr/share/doc/varnel/changelog.gz" >"$work/changelog"
[[ "$(dpkg-parsechangelog -l "$work/changelog" -S Source)" == varnel ]] || fail "changelog: source name"
[[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" == "$version" ]] ||
  fail "changelog: its head is not $version"

# The dialog's manual page: renders without a warning and names what the dialog reads.
varnel_man=$(zcat "$work/root/usr/share/man/man1/varnel.1.gz")
warnings=$(groff -man -ww -z <<<"$varnel_man" 2>&1)
[[ -z "$warnings" ]] || fail "varnel.1: $warnings"
for word in VARNEL_PORTS "Load MCU File" Update dialout; do
  [[ "$varnel_man" == *"$word"* ]] || fail "the dialog's manual page lacks $word"
done

flash="$work/root/usr/bin/varnel-flash"
[[ "$("$flash" --version)" == "varnel-flash $version" ]] || fail "installed --version"
man_text=$(zcat "$work/root/usr/share/man/man1/varnel-flash.1.gz")
for option in --port --verify --skip-if-current --json --list-ports --watch --wait --report; do
  [[ "$man_text" == *"${option//-/\\-}"* ]] || fail "the manual page lacks $option"
done
bundle_tool="$work/root/usr/bin/varnel-bundle"
[[ "$("$bundle_tool" --version)" == "varnel-bundle $version" ]] || fail "installed varnel-bundle --version"
bundle_man=$(zcat "$work/root/usr/share/man/man1/varnel-bundle.1.gz")
for word in keygen create sign verify show --trust --json; do
  [[ "$bundle_man" == *"${word//-/\\-}"* ]] || fail "varnel-bundle's manual page lacks $word"
done
"$flash" --simulate >"$work/run.txt" 2>&1 || { cat "$work/run.txt" >&2; fail "installed program's update"; }
[[ "$(tail -n 1 "$work/run.txt")" == "MCU verification successfull" ]] || fail "the update's last line"
echo "PASS: $(basename "$deb") installs the programs (varnel-bundle too), their manual pages, the copyright and changelog and the desktop files; its varnel-flash runs"
