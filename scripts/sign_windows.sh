#!/usr/bin/env bash
# Signs Windows programs and installers (Authenticode, SHA-256) in place with osslsigncode, when a
# code-signing certificate is given; without one it says so and leaves the files as they are.
#
#   VARNEL_SIGN_CERT=cert.pfx VARNEL_SIGN_PASSWORD=... bash scripts/sign_windows.sh FILE...
#
#   VARNEL_SIGN_CERT            the certificate with its private key, a PKCS#12 file (.pfx, .p12)
#   VARNEL_SIGN_PASSWORD        its password (may be empty); or VARNEL_SIGN_PASSWORD_FILE, a file
#                               holding it
#   VARNEL_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamping service, so that signatures stay valid
#                               after the certificate expires; without one that is said, and the
#                               signatures die with the certificate
#   VARNEL_PUBLISHER_URL        MAVO's site, which each signature names (as the packages do, see
#                               scripts/package_windows.sh); with VARNEL_RELEASE=1 it must be given
#
# The password never appears on a command line (it goes to osslsigncode through a private
# file), nor in any output. Nothing secret belongs in the repository: CI and release machines
# pass these variables from their own secret store.
set -euo pipefail

if [[ -z "${VARNEL_SIGN_CERT:-}" ]]; then
  echo "sign_windows.sh: VARNEL_SIGN_CERT is not set: $# file(s) left unsigned" >&2
  exit 0
fi
if [[ ! -r "$VARNEL_SIGN_CERT" ]]; then
  echo "sign_windows.sh: cannot read the certificate '$VARNEL_SIGN_CERT'" >&2
  exit 2
fi
publisher=()
if [[ -n "${VARNEL_PUBLISHER_URL:-}" ]]; then
  publisher=(-i "$VARNEL_PUBLISHER_URL")
elif [[ "${VARNEL_RELEASE:-0}" == 1 ]]; then
  echo "sign_windows.sh: VARNEL_RELEASE=1 needs VARNEL_PUBLISHER_URL, the address each signature names" >&2
  exit 2
fi
command -v osslsigncode >/dev/null || {
  echo "sign_windows.sh: osslsigncode is missing (bash scripts/deps.sh windows)" >&2
  exit 2
}

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-sign.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
password_file=$work/password
if [[ -n "${VARNEL_SIGN_PASSWORD_FILE:-}" ]]; then
  cp "$VARNEL_SIGN_PASSWORD_FILE" "$password_file"
else
  (umask 077 && printf '%s' "${VARNEL_SIGN_PASSWORD:-}" >"$password_file")
fi

timestamp=()
if [[ -n "${VARNEL_SIGN_TIMESTAMP_URL:-}" ]]; then
  timestamp=(-ts "$VARNEL_SIGN_TIMESTAMP_URL")
else
  echo "sign_windows.sh: VARNEL_SIGN_TIMESTAMP_URL is not set: the signatures carry no time stamp" \
    "and stop being valid when the certificate expires" >&2
fi

for file in "$@"; do
  signed=$work/signed
  rm -f "$signed"
  if ! osslsigncode sign -pkcs12 "$VARNEL_SIGN_CERT" -readpass "$password_file" -h sha256 \
    -n "Varnel firmware updater" "${publisher[@]}" "${timestamp[@]}" \
    -in "$file" -out "$signed" >"$work/log" 2>&1; then
    echo "sign_windows.sh: signing $file failed:" >&2
    cat "$work/log" >&2
    exit 1
  fi
  # In place, keeping the file's mode.
  cat "$signed" >"$file"
  echo "signed $file"
done
