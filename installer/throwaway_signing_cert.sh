#!/usr/bin/env bash
# Makes a throwaway code-signing identity for tests with the openssl command
# line: a CA (ca.pem), a certificate for code signing issued by it
# (signer.pem, extended key usage codeSigning), its key encrypted with
# AES-256 under the password in password.txt (signer.key), and the same
# certificate and key as one PKCS#12 file under that password (signer.p12).
# Never a publisher's identity: the key and the password lie side by side.
#
#   installer/throwaway_signing_cert.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
[[ -f signer.p12 ]] && exit 0
umask 077
openssl rand -hex 16 > password.txt
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 \
  -subj "/CN=Solvane throwaway code-signing CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -aes-256-cbc \
  -pass file:password.txt -out signer.key 2>/dev/null
openssl req -new -key signer.key -passin file:password.txt -subj "/CN=Solvane test publisher" \
  -out signer.csr 2>/dev/null
cat > signer.ext <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
EXT
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
  -extfile signer.ext -out signer.pem 2>/dev/null
openssl pkcs12 -export -in signer.pem -inkey signer.key -passin file:password.txt \
  -passout fd:3 -out signer.p12 3<password.txt 2>/dev/null
rm -f signer.csr signer.ext ca.srl ca.key
