#!/usr/bin/env bash
# Signing, proved with a throwaway certificate made here: a self-signed code-signing certificate
# and its PKCS#12 file with a password, scripts/package_windows.sh run with them into a folder of
# its own, as a release is packaged (VARNEL_RELEASE=1 with both addresses), then `osslsigncode
# verify` (with the certificate as the trusted root) on both programs of each zip and on each
# installer. A copy of one program with a byte changed after signing must fail the check, and so
# must an unsigned program: the check is real. The password must appear in no output; the
# missing time-stamping service is said; every address of the winget manifest and of the
# signatures is one of the two settings'.
#
#   signing.sh SOURCE_DIR [UNSIGNED_PACKAGES_DIR]
set -euo pipefail
source_dir=$(readlink -f "$1")
unsigned=${2:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-signing.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL [signing]: $*" >&2
  failures=$((failures + 1))
}

password="throwaway-$RANDOM-$RANDOM"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Varnel test signing/O=MAVO" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/cert.pfx" \
  -passout "pass:$password"

download_url=https://downloads.varnel-signing-test.net/varnel
publisher_url=https://www.varnel-signing-test.net
VARNEL_SIGN_CERT=$work/cert.pfx VARNEL_SIGN_PASSWORD=$password VARNEL_SIGN_TIMESTAMP_URL= \
  VARNEL_RELEASE=1 VARNEL_DOWNLOAD_URL=$download_url VARNEL_PUBLISHER_URL=$publisher_url \
  bash "$source_dir/scripts/package_windows.sh" "$work/signed" >"$work/package.log" 2>&1 ||
  { cat "$work/package.log" >&2; fail "the signed packaging failed"; exit 1; }
grep -qF -- "$password" "$work/package.log" && fail "the password appears in the packaging's output"
grep -q "the signatures carry no time stamp and stop being valid when the certificate expires" \
  "$work/package.log" || fail "signing without a time-stamping service does not say so"
# Every address the manifest names is one of the settings'.
addresses=$(grep -rhoE 'https://[^ ]+' "$work/signed/winget" | grep -v '^https://aka.ms/' | sort -u)
while read -r address; do
  [[ $address == "$publisher_url" || $address == "$download_url"/varnel-*.zip ]] ||
    fail "the winget manifest names $address"
done <<<"$addresses"
grep -q "^PublisherUrl: $publisher_url$" "$work"/signed/winget/manifests/m/MAVO/Varnel/*/*.locale.en-US.yaml ||
  fail "the manifest's PublisherUrl is not $publisher_url"

verify() {
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1 &&
    grep -qF -- "$publisher_url" "$work/verify.log"
}

checked=0
for zip in "$work"/signed/*.zip; do
  rm -rf "$work/unzipped" && mkdir "$work/unzipped"
  unzip -q "$zip" -d "$work/unzipped"
  for exe in "$work"/unzipped/*/*.exe; do
    verify "$exe" || { fail "$(basename "$zip"): $(basename "$exe") does not verify"; cat "$work/verify.log" >&2; }
    checked=$((checked + 1))
  done
done
for msi in "$work"/signed/*.msi; do
  verify "$msi" || { fail "$(basename "$msi") does not verify"; cat "$work/verify.log" >&2; }
  checked=$((checked + 1))
done
((checked == 8)) || fail "$checked files checked, expected 6 programs (three per architecture) and 2 installers"

# The same check refuses a program changed after signing...
exe=$(find "$work/unzipped" -name varnel-flash.exe | head -n1)
cp "$exe" "$work/tampered.exe"
size=$(stat -c %s "$work/tampered.exe")
printf '\x5a' | dd of="$work/tampered.exe" bs=1 seek=$((size / 3)) conv=notrunc status=none
cmp -s "$exe" "$work/tampered.exe" && printf '\xa5' | dd of="$work/tampered.exe" bs=1 seek=$((size / 3)) conv=notrunc status=none
verify "$work/tampered.exe" && fail "a program changed after signing still verifies"
# ... and an unsigned one.
if [[ -n "$unsigned" ]]; then
  rm -rf "$work/plain" && mkdir "$work/plain"
  unzip -q "$(ls "$unsigned"/*-x64.zip | head -n1)" -d "$work/plain"
  verify "$(find "$work/plain" -name varnel.exe | head -n1)" && fail "an unsigned program verifies"
fi

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "signing: $checked signed files verify against the throwaway certificate; a changed or unsigned program does not"
