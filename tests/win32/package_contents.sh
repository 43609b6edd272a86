#!/usr/bin/env bash
# What scripts/package_windows.sh left, checked without running it: each zip holds its folder with
# the three programs, README.txt (the Windows quick start, not the developers' README), MANUAL.html
# (the user's manual), LICENSE.txt and the icon; each program is for its processor (PE32+ x86-64
# or PE32 i386, its manifest saying amd64 or x86) and needs no DLL but Windows' own; each
# installer is for its platform and gives its programs' versions; the winget manifest parses,
# names this version, the zips' SHA-256, no placeholder address, and the programs' own copyright;
# packaging for release without the addresses stops before it builds anything; and packaging
# again from the same commit gives the same zips, byte for byte.
#
#   package_contents.sh SOURCE_DIR PACKAGES_DIR
set -euo pipefail
source_dir=$(readlink -f "$1")
packages=$(readlink -f "$2")
version=$(sed -n 's/^project(Varnel VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-package-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL [package]: $*" >&2
  failures=$((failures + 1))
}

# The DLLs every Windows has; the C runtime msvcrt.dll included.
system_dlls='^(advapi32|comctl32|comdlg32|gdi32|kernel32|msvcrt|setupapi|user32|ws2_32)\.dll$'

for arch in x64 x86; do
  folder=varnel-$version-windows-$arch
  zip=$packages/$folder.zip
  [[ -f "$zip" ]] || { fail "no $folder.zip"; continue; }
  listed=$(unzip -Z1 "$zip" | paste -sd' ')
  expected="$folder/LICENSE.txt $folder/MANUAL.html $folder/README.txt $folder/varnel-bundle.exe $folder/varnel-flash.exe $folder/varnel.exe $folder/varnel.ico"
  [[ $listed == "$expected" ]] || fail "$folder.zip holds '$listed', expected '$expected'"
  rm -rf "$work/$arch" && mkdir "$work/$arch"
  unzip -q "$zip" -d "$work/$arch"
  if [[ $arch == x64 ]]; then
    format='PE32\+ executable.*x86-64' manifest=amd64
  else
    format='PE32 executable.*Intel 80386' manifest=x86
  fi
  for program in varnel varnel-flash varnel-bundle; do
    exe=$work/$arch/$folder/$program.exe
    file "$exe" | grep -qE "$format" || fail "$arch $program.exe: $(file -b "$exe")"
    while read -r dll; do
      [[ ${dll,,} =~ $system_dlls ]] || fail "$arch $program.exe needs $dll"
    done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
    grep -aq "processorArchitecture=\"$manifest\"" "$exe" || fail "$arch $program.exe: manifest not $manifest"
    grep -aq 'requestedExecutionLevel level="asInvoker"' "$exe" || fail "$arch $program.exe: no execution level"
  done
  grep -q $'\r$' "$work/$arch/$folder/README.txt" || fail "$arch README.txt: no CR LF line ends"
  # What a Windows user reads first: how to install, find the port, flash, and what the exit codes
  # mean; nothing of building on Debian.
  for piece in "Ports (COM & LPT)" "varnel-flash --port COM12 --hex firmware.hex" "ALLUSERS=1" \
    "COM5-trace.log" "Exit codes" "quick start" "$version"; do
    grep -qF -- "$piece" "$work/$arch/$folder/README.txt" || fail "$arch README.txt lacks '$piece'"
  done
  for developer in "apt-get" "Debian" "scripts/" "cmake"; do
    grep -qF -- "$developer" "$work/$arch/$folder/README.txt" &&
      fail "$arch README.txt speaks of '$developer'"
  done
  for developer in "apt-get" "scripts/" "cmake" "build/default"; do
    grep -qF -- "$developer" "$work/$arch/$folder/MANUAL.html" &&
      fail "$arch MANUAL.html speaks of '$developer'"
  done
  for piece in "<h2>Flash a device</h2>" "<h2>What the installer does</h2>" "--skip-if-current" \
    "data:image/png;base64,"; do
    grep -qF -- "$piece" "$work/$arch/$folder/MANUAL.html" || fail "$arch MANUAL.html lacks '$piece'"
  done
  # The copyright the programs' version resources carry (Explorer's Properties).
  legal=$(strings -a -el "$work/$arch/$folder/varnel-flash.exe" | grep -A1 -x LegalCopyright | tail -n1)
  [[ $legal == "Copyright (c) "* ]] || fail "$arch varnel-flash.exe: LegalCopyright '$legal'"
  [[ $arch == x64 ]] && x64_legal=$legal

  msi=$packages/$folder.msi
  [[ -f "$msi" ]] || { fail "no $folder.msi"; continue; }
  template=$(msiinfo suminfo "$msi" | sed -n 's/^Template: //p')
  [[ $template == "$([[ $arch == x64 ]] && echo 'x64;1033' || echo 'Intel;1033')" ]] ||
    fail "$folder.msi is for '$template'"
  properties=$(msiinfo export "$msi" Property | tr -d '\r')
  grep -qP '^ProductVersion\t'"$version"'$' <<<"$properties" || fail "$folder.msi: ProductVersion"
  environment=$(msiinfo export "$msi" Environment)
  grep -q '=-\*PATH' <<<"$environment" || fail "$folder.msi: no PATH entry"
  files=$(msiinfo export "$msi" File | tr -d '\r')
  for program in varnel.exe varnel-flash.exe varnel-bundle.exe; do
    grep -qP "\t$program\t[0-9]+\t$version\\.0\t" <<<"$files" || fail "$folder.msi: $program has no version $version.0"
  done
done

manifests=$packages/winget/manifests/m/MAVO/Varnel/$version
/usr/bin/python3 - "$manifests" "$version" "$packages" "${x64_legal:-}" <<'PY' || fail "the winget manifest"
import hashlib, pathlib, re, sys, yaml
folder, version, packages = pathlib.Path(sys.argv[1]), sys.argv[2], pathlib.Path(sys.argv[3])
legal = sys.argv[4]
docs = {p.name: yaml.safe_load(p.read_text()) for p in folder.glob("*.yaml")}
kinds = {d["ManifestType"]: d for d in docs.values()}
assert set(kinds) == {"version", "defaultLocale", "installer"}, kinds.keys()
for d in docs.values():
    assert d["PackageIdentifier"] == "MAVO.Varnel" and d["PackageVersion"] == version, d
    assert d["ManifestVersion"] == "1.6.0"
assert kinds["version"]["DefaultLocale"] == kinds["defaultLocale"]["PackageLocale"] == "en-US"
for key in ("Publisher", "PackageName", "License", "ShortDescription"):
    assert kinds["defaultLocale"][key], key
assert kinds["defaultLocale"]["Copyright"] == legal, (kinds["defaultLocale"]["Copyright"], legal)
# Every address is one of the settings' (a developer's build: the never-resolving .invalid).
for text in (p.read_text() for p in folder.glob("*.yaml")):
    assert ".example" not in text and not re.search(r"@[A-Z0-9_]+@", text), text
installers = kinds["installer"]["Installers"]
assert sorted(i["Architecture"] for i in installers) == ["x64", "x86"]
for i in installers:
    name = f"varnel-{version}-windows-{i['Architecture']}"
    data = (packages / f"{name}.zip").read_bytes()
    assert i["InstallerSha256"] == hashlib.sha256(data).hexdigest().upper(), i["Architecture"]
    assert i["InstallerUrl"].endswith(f"/{name}.zip")
    assert [f["RelativeFilePath"] for f in i["NestedInstallerFiles"]] == [
        f"{name}\\varnel-bundle.exe", f"{name}\\varnel-flash.exe", f"{name}\\varnel.exe"]
PY

# A release needs both addresses: without them packaging stops at once, before building anything.
status=0
VARNEL_RELEASE=1 VARNEL_DOWNLOAD_URL= VARNEL_PUBLISHER_URL=https://www.mavo.example.com \
  bash "$source_dir/scripts/package_windows.sh" "$work/release" >"$work/release.log" 2>&1 || status=$?
[[ $status == 2 ]] || fail "packaging for release without VARNEL_DOWNLOAD_URL ended with $status"
grep -q "VARNEL_RELEASE=1 needs VARNEL_DOWNLOAD_URL" "$work/release.log" ||
  fail "packaging for release without VARNEL_DOWNLOAD_URL does not say so: $(cat "$work/release.log")"
[[ -z "$(find "$work/release" -type f 2>/dev/null)" ]] || fail "packaging for release left files without its addresses"

# The same commit, packaged again: the same zips and manifest.
bash "$source_dir/scripts/package_windows.sh" "$work/again" >"$work/again.log" 2>&1 ||
  { cat "$work/again.log" >&2; fail "packaging again failed"; }
for zip in "$packages"/*.zip; do
  cmp -s "$zip" "$work/again/$(basename "$zip")" || fail "$(basename "$zip") differs when packaged again"
done
diff -r "$packages/winget" "$work/again/winget" >/dev/null || fail "the winget manifest differs when packaged again"

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "packages: both zips hold what they should, built for their processor, needing only Windows' DLLs; both installers and the winget manifest match; packaging again gives the same zips"
