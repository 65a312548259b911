#!/usr/bin/env bash
# verify_signatures.sh CA SIGNER FILE...: every FILE carries an Authenticode
# signature by SIGNER's certificate that verifies against CA alone; without
# that CA it does not verify, nor does a copy with one byte changed.
set -euo pipefail
ca=$1 signer=$2
shift 2
leaf=$(openssl x509 -in "$signer" -outform DER | sha256sum | cut -d' ' -f1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
check() { # expect(0|1) description command...
  local expect=$1 what=$2
  shift 2
  local code=0
  "$@" >"$work/out" 2>&1 || code=1
  if [[ $code != "$expect" ]]; then
    echo "FAILED: $what"
    cat "$work/out"
    status=1
  fi
}
for file in "$@"; do
  check 0 "$file verifies" osslsigncode verify -CAfile "$ca" -require-leaf-hash "sha256:$leaf" \
    -in "$file"
  check 1 "$file verifies without the CA" osslsigncode verify -CAfile /dev/null -in "$file"
  cp "$file" "$work/tampered.exe"
  # A byte of the program's code, far from the signature at the end.
  printf '\x5a' | dd of="$work/tampered.exe" bs=1 seek=4096 conv=notrunc status=none
  check 1 "a tampered $file verifies" osslsigncode verify -CAfile "$ca" -in "$work/tampered.exe"
done
exit $status
