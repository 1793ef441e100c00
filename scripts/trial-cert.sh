#!/usr/bin/env bash
# Makes, for trying HTTPS on this machine, a trial certificate authority and a server certificate
# that it signs for localhost, 127.0.0.1 and ::1. What is there already is kept (the clients'
# settings name the authority's file), but for a server certificate that is about to expire.
#
#   scripts/trial-cert.sh DIR
#
# Writes DIR/trial-ca.pem (the client's ca=), DIR/trial-ca.key, DIR/server.pem and DIR/server.key
# (for --tls-cert and --tls-key, or scripts/cluster.sh --tls), and prints the path of trial-ca.pem.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: scripts/trial-cert.sh DIR" >&2; exit 2; }
mkdir -p "$1"
dir="$(cd "$1" && pwd)"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -sha256 -nodes)

if [ ! -s "$dir/trial-ca.pem" ] || [ ! -s "$dir/trial-ca.key" ] \
  || ! openssl x509 -checkend 86400 -noout -in "$dir/trial-ca.pem" >/dev/null 2>&1; then
  (umask 077 && openssl req -x509 "${ec[@]}" -days 3650 -keyout "$dir/trial-ca.key" -out "$dir/trial-ca.pem" \
    -subj "/CN=Pravolo trial CA ($(hostname))" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null)
  chmod 644 "$dir/trial-ca.pem"
  rm -f "$dir/server.pem"
fi
if [ ! -s "$dir/server.pem" ] || [ ! -s "$dir/server.key" ] \
  || ! openssl x509 -checkend 86400 -noout -in "$dir/server.pem" >/dev/null 2>&1; then
  (umask 077 && openssl req "${ec[@]}" -keyout "$dir/server.key" -out "$dir/server.csr" -subj "/CN=localhost" 2>/dev/null)
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/trial-ca.pem" -CAkey "$dir/trial-ca.key" \
    -CAcreateserial -days 397 -sha256 -out "$dir/server.pem" -extfile <(printf '%s\n' \
      "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" "basicConstraints=CA:FALSE" \
      "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth") 2>/dev/null
  rm -f "$dir/server.csr"
  chmod 644 "$dir/server.pem"
fi
echo "$dir/trial-ca.pem"
