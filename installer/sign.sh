#!/usr/bin/env bash
# Signs a Windows program in place with Authenticode (osslsigncode), with the
# publisher's identity from the environment the build hands it:
#   SOLVANE_SIGN_PKCS12                     a PKCS#12 file, or
#   SOLVANE_SIGN_CERT and SOLVANE_SIGN_KEY  PEM certificate (chain) and key;
#   SOLVANE_SIGN_PASSWORD_FILE              the password in a file, else
#   SOLVANE_SIGN_PASSWORD                   the password itself (for an
#                                           encrypted key or the PKCS#12 file);
#   SOLVANE_SIGN_TIMESTAMP_URL              optional RFC 3161 time-stamp server.
# The password reaches osslsigncode through a file descriptor, never its
# command line, so neither the build log nor the process list shows it.
#
#   installer/sign.sh FILE
set -euo pipefail
file=$1
identity=()
if [[ -n ${SOLVANE_SIGN_PKCS12:-} ]]; then
  identity=(-pkcs12 "$SOLVANE_SIGN_PKCS12")
elif [[ -n ${SOLVANE_SIGN_CERT:-} && -n ${SOLVANE_SIGN_KEY:-} ]]; then
  identity=(-certs "$SOLVANE_SIGN_CERT" -key "$SOLVANE_SIGN_KEY")
else
  echo "sign.sh: set SOLVANE_SIGN_PKCS12, or SOLVANE_SIGN_CERT and SOLVANE_SIGN_KEY" >&2
  exit 2
fi
timestamp=()
if [[ -n ${SOLVANE_SIGN_TIMESTAMP_URL:-} ]]; then timestamp=(-ts "$SOLVANE_SIGN_TIMESTAMP_URL"); fi
signed="$file.signing"
rm -f "$signed"
sign() {
  osslsigncode sign "${identity[@]}" "$@" -h sha256 -n "Solvane" "${timestamp[@]}" \
    -in "$file" -out "$signed" >/dev/null
}
if [[ -n ${SOLVANE_SIGN_PASSWORD_FILE:-} ]]; then
  sign -readpass "$SOLVANE_SIGN_PASSWORD_FILE"
elif [[ -n ${SOLVANE_SIGN_PASSWORD:-} ]]; then
  sign -readpass <(printf '%s' "$SOLVANE_SIGN_PASSWORD")
else
  sign
fi
mv -f "$signed" "$file"
