#!/usr/bin/env bash
# Makes the certificates of tests/data/tls: a school's CA, the service's certificate signed by it
# (for 127.0.0.1 and localhost), one signed by an authority nobody trusts, one for another host,
# and one that expired in 2020. Valid for a hundred years, so that the tests never need new ones.
# Needs openssl.
set -euo pipefail
out="$(cd "$(dirname "$0")/../.." && pwd)/tests/data/tls"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 36500 -subj "/CN=Pravolo test school CA"
openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 36500 -subj "/CN=Unknown CA"

# sign NAME CA-CERT CA-KEY SUBJECT-ALT-NAMES
sign() {
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' \
    "$4" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2" -CAkey "$3" -CAcreateserial -out "$1.pem" -days 36500 -extfile "$1.ext"
}
sign server ca.pem ca.key "IP:127.0.0.1,DNS:localhost"
sign stranger other.pem other.key "IP:127.0.0.1,DNS:localhost"
sign wronghost ca.pem ca.key "DNS:elsewhere.example"

# An expired certificate needs dates in the past: openssl ca takes them.
mkdir db && touch db/index.txt && echo 1000 >db/serial
cat >ca.cnf <<'CONF'
[ca]
default_ca = test
[test]
dir = .
database = db/index.txt
serial = db/serial
new_certs_dir = db
default_md = sha256
policy = any
copy_extensions = copy
[any]
commonName = supplied
CONF
openssl req -newkey rsa:2048 -nodes -keyout expired.key -out expired.csr -subj "/CN=expired" \
  -addext "subjectAltName=IP:127.0.0.1,DNS:localhost"
openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr -out expired.pem \
  -startdate 20200101000000Z -enddate 20200201000000Z -notext

mkdir -p "$out"
cp ca.pem server.pem server.key stranger.pem stranger.key wronghost.pem wronghost.key expired.pem expired.key "$out/"
