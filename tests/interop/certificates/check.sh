#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Certificates made by `orvane cert` and shown by the PKCS#11 module, used by clients nobody here
# wrote: openssl req/verify/x509; pkcs11-tool, p11tool and NSS's certutil see the token's
# certificate; TLS client authentication against openssl s_server on 127.0.0.1 with gnutls-cli
# (pkcs11: URIs) and curl (OpenSSL's pkcs11 engine); S/MIME with openssl cms through the engine;
# Authenticode with osslsigncode and UEFI Secure Boot with sbsign, both through the module.
#
#   check.sh MODULE ORVANE_TOOL TEST_DATA_DIR
#
# Exit status 0 when every check passes, 1 on the first failure, 77 (skipped) when a client is not
# installed, unless ORVANE_REQUIRE_INTEROP=1, when a missing client fails the run.
set -euo pipefail
usage="usage: check.sh MODULE ORVANE_TOOL TEST_DATA_DIR"
module=$(realpath "${1:?$usage}")
tool=$(realpath "${2:?$usage}")
data=$(realpath "${3:?$usage}")

efi=/usr/lib/systemd/boot/efi/systemd-bootx64.efi
missing=()
for program in openssl pkcs11-tool p11tool certutil modutil gnutls-cli curl osslsigncode sbsign sbverify python3; do
  command -v "$program" >/dev/null || missing+=("$program")
done
engine=$(openssl version -e | sed -n 's/^ENGINESDIR: "\(.*\)"$/\1/p')/pkcs11.so
[[ -f $engine ]] || missing+=("OpenSSL's pkcs11 engine ($engine)")
[[ -f $efi ]] || missing+=("an EFI binary ($efi, systemd-boot-efi)")
if ((${#missing[@]})); then
  echo "certificate interop: not installed: ${missing[*]} (deps/interop.txt)"
  [[ ${ORVANE_REQUIRE_INTEROP:-0} == 1 ]] && exit 1
  exit 77
fi

work=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
fail() {
  echo "certificate interop: FAILED: $*" >&2
  exit 1
}
step() { echo "== $*"; }

step "orvane cert: a root on key 2, key 1's certificate issued under it"
"$tool" wrap --key1 "$data/test_only_rsa2048_key1.pem" --key2 "$data/test_only_rsa2048_key2.pem" -o m.okm >/dev/null
"$tool" cert self-sign -m m.okm -k 2 --subject "/CN=Interop Root/O=Example" --days 2 --ca -o root.pem >/dev/null
"$tool" cert request -m m.okm -k 1 --subject "/CN=interop signer/O=Example" --san DNS:localhost \
  --san email:signer@example.org -o key1.csr >/dev/null
"$tool" cert issue -m m.okm -k 2 --ca-cert root.pem --days 1 --usage clientAuth,emailProtection,codeSigning \
  -o key1.pem key1.csr >/dev/null
cat key1.pem root.pem >key1-chain.pem
chmod 600 m.okm key1-chain.pem root.pem
printf 'token interop m.okm\ncertificate interop 1 key1-chain.pem\ncertificate interop 2 root.pem\n' >pkcs11.conf
export ORVANE_PKCS11_CONF=$work/pkcs11.conf
key_uri="pkcs11:token=interop;object=key1;type=private"
cert_uri="pkcs11:token=interop;object=key1;type=cert"

step "openssl req -verify, verify -CAfile -purpose sslclient and smimesign, x509 -text"
openssl req -in key1.csr -verify -noout 2>&1 | grep -q 'verify OK' || fail "openssl req -verify"
for purpose in sslclient smimesign; do
  openssl verify -CAfile root.pem -purpose "$purpose" key1.pem >/dev/null || fail "openssl verify -purpose $purpose"
done
openssl verify -CAfile root.pem -purpose sslserver key1.pem >/dev/null 2>&1 && fail "verified for sslserver"
openssl x509 -in key1.pem -noout -text >text.txt
for line in 'Issuer: CN = Interop Root, O = Example' 'Subject: CN = interop signer, O = Example' \
  'X509v3 Basic Constraints: critical' 'CA:FALSE' 'Digital Signature' \
  'TLS Web Client Authentication, E-mail Protection, Code Signing' 'DNS:localhost, email:signer@example.org'; do
  grep -qF "$line" text.txt || fail "openssl x509 -text lacks '$line': $(cat text.txt)"
done

step "pkcs11-tool -O, p11tool --list-all-certs and --export, NSS certutil -L -h"
pkcs11-tool --module "$module" -O >objects.txt
[[ $(grep -c '^Certificate Object; type = X.509 cert' objects.txt) == 3 ]] || fail "pkcs11-tool -O: $(cat objects.txt)"
grep -q 'subject:    DN: CN=interop signer, O=Example' objects.txt || fail "pkcs11-tool -O: $(cat objects.txt)"
p11tool --provider "$module" --list-all-certs "pkcs11:token=interop" >certs.txt
grep -q 'object=key1;type=cert' certs.txt || fail "p11tool --list-all-certs: $(cat certs.txt)"
p11tool --provider "$module" --export "$cert_uri" >exported.pem
[[ $(openssl x509 -in exported.pem -outform DER | sha256sum) == $(openssl x509 -in key1.pem -outform DER | sha256sum) ]] ||
  fail "p11tool --export gives another certificate"
mkdir nssdb
certutil -N -d sql:nssdb --empty-password
modutil -dbdir sql:nssdb -add orvane -libfile "$module" -force >/dev/null
certutil -L -d sql:nssdb -h interop >nss.txt 2>&1 || fail "certutil -L -h interop: $(cat nss.txt)"
grep -q '^interop:key1 ' nss.txt || fail "certutil -L -h interop: $(cat nss.txt)"

step "TLS client authentication against openssl s_server -Verify 1 -verify_return_error on 127.0.0.1"
# The server's own certificate comes from openssl, with a key of its own.
openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -out server.pem -days 1 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost 2>/dev/null
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# TLS 1.2, and client signatures RSASSA-PKCS1-v1_5: the keys make no other, TLS 1.3 takes only
# RSA-PSS from an RSA client, and OpenSSL's clients choose PSS when the server allows it.
openssl s_server -accept "127.0.0.1:$port" -tls1_2 -client_sigalgs RSA+SHA256:RSA+SHA384:RSA+SHA512 -cert server.pem -key server.key -CAfile root.pem -Verify 1 \
  -verify_return_error -www -quiet >server.txt 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
printf 'GET / HTTP/1.0\r\n\r\n' |
  gnutls-cli --provider "$module" --x509certfile "$cert_uri" --x509keyfile "$key_uri" --x509cafile server.pem \
    --port "$port" localhost >gnutls.txt 2>&1 || fail "gnutls-cli: $(cat gnutls.txt)"
grep -q 'HTTP/1.0 200 ok' gnutls.txt || fail "gnutls-cli: no answer: $(cat gnutls.txt)"
cat >openssl.cnf <<CONF
openssl_conf = openssl_init
[openssl_init]
engines = engine_section
[engine_section]
pkcs11 = pkcs11_section
[pkcs11_section]
engine_id = pkcs11
dynamic_path = $engine
MODULE_PATH = $module
init = 0
CONF
OPENSSL_CONF=$work/openssl.cnf curl --silent --show-error --engine pkcs11 --cert-type ENG --cert "$cert_uri" \
  --key-type ENG --key "$key_uri" --cacert server.pem --resolve "localhost:$port:127.0.0.1" \
  "https://localhost:$port/" >curl.txt 2>&1 || fail "curl through the engine: $(cat curl.txt)"
grep -q 's_server' curl.txt || fail "curl: no answer: $(cat curl.txt)"
# Without a client certificate the server refuses: the checks above did authenticate.
curl --silent --cacert server.pem --resolve "localhost:$port:127.0.0.1" "https://localhost:$port/" >/dev/null 2>&1 &&
  fail "s_server accepted a client without a certificate"
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=

step "S/MIME: openssl cms -sign through the engine, cms -verify -CAfile under the root"
printf 'a signed message\n' >message.txt
OPENSSL_CONF=$work/openssl.cnf openssl cms -sign -engine pkcs11 -keyform engine -inkey "$key_uri" -signer key1.pem \
  -md sha256 -nodetach -binary -in message.txt -out message.p7s -outform PEM 2>cms.txt || fail "openssl cms -sign: $(cat cms.txt)"
openssl cms -verify -binary -CAfile root.pem -in message.p7s -inform PEM -out verified.txt 2>cms.txt ||
  fail "openssl cms -verify: $(cat cms.txt)"
cmp -s verified.txt message.txt || fail "openssl cms -verify gives another content"

step "Authenticode: osslsigncode sign with the module and the token's certificate, then verify"
# No -pkcs11engine: Debian 12's osslsigncode 2.5 refuses the engine by its path ("bad engine id").
osslsigncode sign -pkcs11module "$module" -pkcs11cert "$cert_uri" -key "$key_uri" \
  -h sha256 -n "Orvane interop" -in "$efi" -out authenticode.efi >osslsigncode.txt 2>&1 ||
  fail "osslsigncode sign: $(cat osslsigncode.txt)"
osslsigncode verify -CAfile root.pem -in authenticode.efi >verify.txt 2>&1 || fail "osslsigncode verify: $(cat verify.txt)"
grep -q 'Signature verification: ok' verify.txt || fail "osslsigncode verify: $(cat verify.txt)"

step "Secure Boot: sbsign --engine pkcs11 on an EFI binary, then sbverify"
OPENSSL_CONF=$work/openssl.cnf sbsign --engine pkcs11 --key "$key_uri" --cert key1.pem --output secureboot.efi "$efi" \
  >sbsign.txt 2>&1 || fail "sbsign: $(cat sbsign.txt)"
sbverify --cert root.pem secureboot.efi >sbverify.txt 2>&1 || fail "sbverify: $(cat sbverify.txt)"
sbverify --cert server.pem secureboot.efi >/dev/null 2>&1 && fail "sbverify accepted another certificate"

echo "certificate interop: every check passed"
