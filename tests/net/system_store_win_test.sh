#!/usr/bin/env bash
# The Windows build without a compiled-in CA bundle trusts the system's
# certificate store. Under Wine that store's trusted roots are read from the
# host's CA file (/etc/ssl/certs/ca-certificates.crt) by each process;
# certificates added to the prefix's registry store are not among them. So
# the host's file is replaced, in a private mount namespace, by one that holds
# a throwaway test CA, and the Windows trust probe fetches from a TLS server
# whose certificate that CA signed:
#   - outside the namespace (the host's roots): refused;
#   - inside it, without a bundle: fetched (the system store is used);
#   - inside it, with a bundle of another CA: refused (the bundle is the only
#     trust);
#   - outside it, with the test CA as the bundle: fetched.
# Needs root for the mount namespace: an ordinary user's namespace would map
# it to another uid, whose wine would start a second wineserver on the same
# prefix. Exits 77 (skipped) then.
#
#   system_store_win_test.sh PROBE_EXE
set -euo pipefail

probe=$1
if [[ $(id -u) != 0 ]]; then
  echo "skipped: a private mount namespace for wine needs root"
  exit 77
fi
if ! unshare --mount true 2>/dev/null; then
  echo "skipped: no private mount namespace here"
  exit 77
fi

work=$(mktemp -d)
server_pid=
finish() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT

certificate_authority() { # name
  openssl req -x509 -days 3 -newkey rsa:2048 -nodes -keyout "$work/$1.key" -subj "/CN=$1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -out "$work/$1.pem" 2>/dev/null
}
certificate_authority test-ca
certificate_authority other-ca
openssl req -newkey rsa:2048 -nodes -keyout "$work/server.key" -subj /CN=localhost \
  -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$work/server.ext"
openssl x509 -req -days 3 -in "$work/server.csr" -CA "$work/test-ca.pem" -CAkey "$work/test-ca.key" \
  -CAcreateserial -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
openssl s_server -accept "127.0.0.1:$port" -cert "$work/server.pem" -key "$work/server.key" \
  -www -quiet </dev/null >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 200); do
  if python3 -c "import socket; socket.create_connection(('127.0.0.1', $port)).close()" 2>/dev/null; then
    break
  fi
  sleep 0.05
done
url="https://localhost:$port/"

# The probe's exit code: 0 fetched, 3 refused.
run_probe() { # namespace(yes|no) bundle
  local bundle=$2 rc=0
  [[ -n $bundle ]] && bundle=Z:$bundle
  if [[ $1 == yes ]]; then
    unshare --mount sh -c 'mount --bind "$1" /etc/ssl/certs/ca-certificates.crt || exit 90
      shift; exec wine "$@"' sh "$work/test-ca.pem" "$probe" "$url" "$bundle" \
      >>"$work/probe.log" 2>&1 || rc=$?
  else
    wine "$probe" "$url" "$bundle" >>"$work/probe.log" 2>&1 || rc=$?
  fi
  echo "$rc"
}

failures=0
expect() { # what expected actual
  if [[ $2 != "$3" ]]; then
    echo "FAILED: $1: exit $3, expected $2"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}
expect "the host's roots refuse the test server" 3 "$(run_probe no "")"
expect "the system store with the test CA among its roots" 0 "$(run_probe yes "")"
expect "a bundle of another CA is the only trust" 3 "$(run_probe yes "$work/other-ca.pem")"
expect "the test CA as the bundle" 0 "$(run_probe no "$work/test-ca.pem")"
if ((failures > 0)); then
  cat "$work/probe.log"
  exit 1
fi
