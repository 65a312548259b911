# A private CA and a certificate for localhost signed by it, made with the
# openssl command line, for the scripts that serve HTTPS on 127.0.0.1.
#
#   source scripts/local_tls.sh
#   make_local_tls DIR CA_NAME DAYS   writes ca.pem, ca.key, localhost.pem and
#                                     localhost.key into DIR, unless there
#                                     already is a localhost.pem

make_local_tls() {
  local tls=$1 ca_name=$2 days=$3
  [[ -f "$tls/localhost.pem" ]] && return 0
  mkdir -p "$tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days "$days" -subj "/CN=$ca_name" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$tls/localhost.key" -out "$tls/localhost.csr" 2>/dev/null
  printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" \
    >"$tls/localhost.ext"
  openssl x509 -req -days "$days" -in "$tls/localhost.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
    -CAcreateserial -extfile "$tls/localhost.ext" -out "$tls/localhost.pem" 2>/dev/null
  chmod 600 "$tls/ca.key" "$tls/localhost.key"
}
