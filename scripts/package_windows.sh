#!/usr/bin/env bash
# The Windows packages: installs what is missing, builds the Windows programs for 64-bit (x64) and
# 32-bit (x86) Windows and leaves in build/packages/ (or OUT_DIR):
#   varnel-<version>-windows-x64.zip, varnel-<version>-windows-x86.zip   the portable zips
#   varnel-<version>-windows-x64.msi, varnel-<version>-windows-x86.msi   the installers
#   winget/manifests/m/MAVO/Varnel/<version>/                            the winget manifest
#   SHA256SUMS
#
#   bash scripts/package_windows.sh [OUT_DIR]
#
# Each package holds the two programs, README.txt (the Windows quick start,
# packaging/windows/quick_start.txt), MANUAL.html (the user's sections of README.md, made by
# packaging/windows/make_manual.py), LICENSE.txt and the icon.
#
# The addresses the packages name come from two settings, and nowhere else:
#   VARNEL_DOWNLOAD_URL    where the zips are published (the winget manifest's InstallerUrl is
#                          VARNEL_DOWNLOAD_URL/<zip>)
#   VARNEL_PUBLISHER_URL   MAVO's site: the manifest's PublisherUrl and the signatures' URL
# A release is packaged with VARNEL_RELEASE=1: then both must be given, and packaging stops before
# anything is built when one is missing. Without it (a developer's or CI's build) a missing one is
# said and the manifest names https://varnel.invalid/..., an address that never resolves.
#
# With VARNEL_SIGN_CERT set (see scripts/sign_windows.sh) the programs are signed before they are
# zipped and put in the installer, and the installers are signed too.
#
# The same commit gives the same zips, byte for byte: every time stamp is the commit's
# (SOURCE_DATE_EPOCH, unless set), entries are sorted, modes fixed and no extra fields stored.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
source scripts/lib/windows_msi.sh
out=$(mkdir -p "${1:-build/packages}" && cd "${1:-build/packages}" && pwd)

release=${VARNEL_RELEASE:-0}
[[ $release == 0 || $release == 1 ]] || { echo "package_windows.sh: VARNEL_RELEASE is 1 or 0" >&2; exit 2; }
for setting in VARNEL_DOWNLOAD_URL VARNEL_PUBLISHER_URL; do
  value=${!setting:-}
  if [[ -z "$value" && $release == 1 ]]; then
    echo "package_windows.sh: VARNEL_RELEASE=1 needs $setting: the packages would name no real address" >&2
    exit 2
  elif [[ -n "$value" && ! "$value" =~ ^https://[^[:space:]]+[^/]$ ]]; then
    echo "package_windows.sh: $setting '$value' is not an https:// address (without a final /)" >&2
    exit 2
  elif [[ -z "$value" ]]; then
    echo "$setting is not set: the packages name https://varnel.invalid (not for release)"
  fi
done
publisher_url=${VARNEL_PUBLISHER_URL:-https://varnel.invalid}
export VARNEL_PUBLISHER_URL=$publisher_url VARNEL_RELEASE=$release

bash scripts/deps.sh windows

version=$(sed -n 's/^project(Varnel VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[[ -n "$version" ]] || { echo "package_windows.sh: no version in CMakeLists.txt" >&2; exit 1; }
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 315532800)
fi
# A zip's time stamps start in 1980.
((SOURCE_DATE_EPOCH >= 315532800)) || SOURCE_DATE_EPOCH=315532800
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
download_url=${VARNEL_DOWNLOAD_URL:-https://varnel.invalid/downloads/$version}
# The copyright notice of LICENSE, which the programs' version resources carry too.
copyright=$(grep -m1 '^Copyright (c) ' LICENSE || true)
[[ -n "$copyright" ]] || { echo "package_windows.sh: no copyright line in LICENSE" >&2; exit 1; }
sign() {
  if [[ -n "${VARNEL_SIGN_CERT:-}" ]]; then
    bash scripts/sign_windows.sh "$@"
  fi
}
[[ -n "${VARNEL_SIGN_CERT:-}" ]] || echo "VARNEL_SIGN_CERT is not set: the packages are not signed"

# preset, architecture (as the packages and wixl name it), binutils prefix
builds=("mingw x64 x86_64-w64-mingw32" "mingw-i686 x86 i686-w64-mingw32")

for build in "${builds[@]}"; do
  read -r preset _ _ <<<"$build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target varnel varnel-flash varnel-bundle
done

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Text files as Windows shows them: CR LF line ends.
to_crlf() {
  sed 's/\r$//; s/$/\r/' "$1" >"$2"
}

# Every file of the folder: the commit's time and a fixed mode.
normalize_tree() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -exec chmod 0644 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# zip DIR_PARENT FOLDER OUT.zip: FOLDER's files, sorted, without extra fields or directory entries.
make_zip() {
  local parent=$1 folder=$2 zipfile=$3
  rm -f "$zipfile"
  (cd "$parent" && find "$folder" -type f | sort | zip -q -X -D -9 "$zipfile" -@)
}

declare -A zip_sha folder_of
for build in "${builds[@]}"; do
  read -r preset arch triplet <<<"$build"
  folder=varnel-$version-windows-$arch
  folder_of[$arch]=$folder
  stage=$work/$arch/$folder
  mkdir -p "$stage"
  for program in varnel varnel-flash varnel-bundle; do
    "$triplet-strip" -o "$stage/$program.exe" "build/$preset/bin/$program.exe"
  done
  sign "$stage/varnel.exe" "$stage/varnel-flash.exe" "$stage/varnel-bundle.exe"
  sed "s/@VERSION@/$version/g" packaging/windows/quick_start.txt >"$work/quick_start.txt"
  to_crlf "$work/quick_start.txt" "$stage/README.txt"
  /usr/bin/python3 packaging/windows/make_manual.py README.md "$version" "$stage/MANUAL.html"
  to_crlf LICENSE "$stage/LICENSE.txt"
  cp ui/resources/varnel.ico "$stage/varnel.ico"
  normalize_tree "$work/$arch"

  zipfile=$out/$folder.zip
  make_zip "$work/$arch" "$folder" "$zipfile"
  zip_sha[$arch]=$(sha256sum "$zipfile" | cut -d' ' -f1)

  msi=$out/$folder.msi
  build_windows_msi "$source" "$version" "$arch" "$work/$arch" "$folder" "$msi"
  sign "$msi"
done

# The winget manifest of the portable zips.
manifests=$out/winget/manifests/m/MAVO/Varnel/$version
rm -rf "$out/winget"
mkdir -p "$manifests"
release_date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)
for template in packaging/winget/*.yaml.in; do
  name=$(basename "$template" .in)
  sed -e "s|@VERSION@|$version|g" -e "s|@RELEASE_DATE@|$release_date|g" \
    -e "s|@URL_X64@|$download_url/${folder_of[x64]}.zip|g" \
    -e "s|@URL_X86@|$download_url/${folder_of[x86]}.zip|g" \
    -e "s|@SHA256_X64@|${zip_sha[x64]^^}|g" -e "s|@SHA256_X86@|${zip_sha[x86]^^}|g" \
    -e "s|@FOLDER_X64@|${folder_of[x64]}|g" -e "s|@FOLDER_X86@|${folder_of[x86]}|g" \
    -e "s|@PUBLISHER_URL@|$publisher_url|g" -e "s|@COPYRIGHT@|$copyright|g" \
    "$template" >"$manifests/$name"
done

(cd "$out" && sha256sum ./*.zip ./*.msi | sed 's| \./| |' >SHA256SUMS)
echo "Windows packages of Varnel $version in $out:"
(cd "$out" && ls -l ./*.zip ./*.msi && find winget -type f | sort)
