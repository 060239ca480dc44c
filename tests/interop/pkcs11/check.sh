#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The PKCS#11 module with the clients people sign through, on a version-1 and a version-2 token of
# the test keys: OpenSC's pkcs11-tool, GnuTLS's p11tool, OpenSSL's pkcs11 engine, OpenSSH (ssh-keygen
# -D, ssh-agent and ssh-add -s, ssh-keygen -Y sign/verify), git's SSH commit signing, and PyKCS11.
# Every signature is compared byte for byte with `openssl dgst -sign` over the same private key.
#
#   check.sh MODULE ORVANE_TOOL TEST_DATA_DIR
#
# Exit status 0 when every check passes, 1 on the first failure, 77 (skipped) when a client is not
# installed, unless ORVANE_REQUIRE_INTEROP=1, when a missing client fails the run.
set -euo pipefail
module=$(realpath "${1:?usage: check.sh MODULE ORVANE_TOOL TEST_DATA_DIR}")
tool=$(realpath "${2:?usage: check.sh MODULE ORVANE_TOOL TEST_DATA_DIR}")
data=$(realpath "${3:?usage: check.sh MODULE ORVANE_TOOL TEST_DATA_DIR}")
here=$(cd "$(dirname "$0")" && pwd)
# PyKCS11 is Debian's package, for Debian's Python.
python=${ORVANE_SYSTEM_PYTHON:-/usr/bin/python3}

missing=()
for program in pkcs11-tool p11tool openssl ssh-keygen ssh-agent ssh-add git; do
  command -v "$program" >/dev/null || missing+=("$program")
done
engine=$(openssl version -e | sed -n 's/^ENGINESDIR: "\(.*\)"$/\1/p')/pkcs11.so
[[ -f $engine ]] || missing+=("OpenSSL's pkcs11 engine ($engine)")
"$python" -c 'import PyKCS11' 2>/dev/null || missing+=("PyKCS11 for $python")
if ((${#missing[@]})); then
  echo "PKCS#11 interop: not installed: ${missing[*]} (deps/interop.txt)"
  [[ ${ORVANE_REQUIRE_INTEROP:-0} == 1 ]] && exit 1
  exit 77
fi

work=$(mktemp -d)
agent_pid=
cleanup() {
  [[ -n $agent_pid ]] && kill "$agent_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
fail() {
  echo "PKCS#11 interop: FAILED: $*" >&2
  exit 1
}
step() { echo "== $*"; }

pin='pin of the interop check'
printf '%s\n' "$pin" >pin.txt
"$tool" wrap --key1 "$data/test_only_rsa2048_key1.pem" --key2 "$data/test_only_rsa2048_key2.pem" -o v1.okm >/dev/null
"$tool" wrap --key1 "$data/test_only_rsa2048_key1.pem" --key2 "$data/test_only_rsa2048_key2.pem" -o v2.okm \
  --passphrase-file pin.txt >/dev/null
printf 'token plain v1.okm\ntoken guarded v2.okm\n' >pkcs11.conf
export ORVANE_PKCS11_CONF=$work/pkcs11.conf
for n in 1 2; do
  install -m 600 "$data/test_only_rsa2048_key$n.pem" "key$n.pem"
  ssh-keygen -y -f "key$n.pem" >"key$n.pub"
done
printf 'a release note to sign\n' >message.txt

# Both tokens: label, slot, the login options pkcs11-tool needs.
tokens=("plain 0" "guarded 1")
login_for() { [[ $1 == guarded ]] && printf '%s\n' --login --pin "$pin"; }

step "pkcs11-tool -L, -M, -O"
pkcs11-tool --module "$module" -L >list.txt
grep -q 'token label        : plain' list.txt || fail "pkcs11-tool -L does not show token plain"
grep -q 'token label        : guarded' list.txt || fail "pkcs11-tool -L does not show token guarded"
grep -q 'login required' list.txt || fail "pkcs11-tool -L: the version-2 token does not ask for a login"
pkcs11-tool --module "$module" -M >mechanisms.txt
for m in RSA-PKCS SHA256-RSA-PKCS SHA384-RSA-PKCS SHA512-RSA-PKCS; do
  grep -q "^  $m, keySize={2048,2048}, sign, verify" mechanisms.txt || fail "pkcs11-tool -M does not list $m"
done
[[ $(grep -c '^  ' mechanisms.txt) == 4 ]] || fail "pkcs11-tool -M lists other mechanisms: $(cat mechanisms.txt)"
for entry in "${tokens[@]}"; do
  read -r label slot <<<"$entry"
  mapfile -t login < <(login_for "$label")
  pkcs11-tool --module "$module" --slot "$slot" "${login[@]}" -O >objects.txt 2>/dev/null
  [[ $(grep -c '^Private Key Object; RSA' objects.txt) == 2 ]] || fail "pkcs11-tool -O on $label: $(cat objects.txt)"
  [[ $(grep -c '^Public Key Object; RSA 2048 bits' objects.txt) == 2 ]] || fail "pkcs11-tool -O on $label"
done

step "pkcs11-tool --sign, every mechanism, equal to openssl dgst -sign"
for entry in "${tokens[@]}"; do
  read -r label slot <<<"$entry"
  mapfile -t login < <(login_for "$label")
  for n in 1 2; do
    for bits in 256 384 512; do
      openssl dgst "-sha$bits" -sign "key$n.pem" -out expected.sig message.txt
      pkcs11-tool --module "$module" --slot "$slot" "${login[@]}" --sign -m "SHA$bits-RSA-PKCS" --id "0$n" \
        -i message.txt -o made.sig >/dev/null 2>&1 || fail "$label key$n SHA$bits-RSA-PKCS: pkcs11-tool --sign"
      cmp -s made.sig expected.sig || fail "$label key$n SHA$bits-RSA-PKCS differs from openssl dgst -sha$bits -sign"
      # CKM_RSA_PKCS over the DigestInfo that openssl dgst signs.
      openssl pkeyutl -verifyrecover -inkey "key$n.pem" -in expected.sig -out digest_info.der 2>/dev/null
      pkcs11-tool --module "$module" --slot "$slot" "${login[@]}" --sign -m RSA-PKCS --id "0$n" \
        -i digest_info.der -o made.sig >/dev/null 2>&1 || fail "$label key$n RSA-PKCS (SHA-$bits DigestInfo)"
      cmp -s made.sig expected.sig || fail "$label key$n RSA-PKCS over the SHA-$bits DigestInfo differs"
    done
  done
done
# Anything but a DigestInfo of SHA-256/384/512 is refused.
if pkcs11-tool --module "$module" --slot 0 --sign -m RSA-PKCS --id 01 -i message.txt -o made.sig >/dev/null 2>&1; then
  fail "RSA-PKCS signed a message that is not a DigestInfo"
fi
if pkcs11-tool --module "$module" --slot 0 --sign -m SHA1-RSA-PKCS --id 01 -i message.txt -o made.sig >/dev/null 2>&1; then
  fail "SHA1-RSA-PKCS signed"
fi

step "p11tool --list-tokens, --test-sign"
p11tool --provider "$module" --list-tokens >tokens.txt
grep -q 'Label: plain' tokens.txt && grep -q 'Label: guarded' tokens.txt || fail "p11tool --list-tokens: $(cat tokens.txt)"
for n in 1 2; do
  p11tool --provider "$module" --test-sign "pkcs11:token=plain;object=key$n" >test_sign.txt 2>&1 ||
    fail "p11tool --test-sign plain key$n: $(cat test_sign.txt)"
  GNUTLS_PIN=$pin p11tool --provider "$module" --login --test-sign "pkcs11:token=guarded;object=key$n" \
    >test_sign.txt 2>&1 || fail "p11tool --test-sign guarded key$n: $(cat test_sign.txt)"
done

step "OpenSSL's pkcs11 engine: openssl dgst -engine pkcs11 -keyform engine -sign pkcs11:..."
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
for entry in "${tokens[@]}"; do
  read -r label slot <<<"$entry"
  uri="pkcs11:token=$label;object=key1;type=private"
  [[ $label == guarded ]] && uri="$uri?pin-value=$pin"
  for bits in 256 512; do
    openssl dgst "-sha$bits" -sign key1.pem -out expected.sig message.txt
    OPENSSL_CONF=$work/openssl.cnf openssl dgst "-sha$bits" -engine pkcs11 -keyform engine -sign "$uri" \
      -out made.sig message.txt 2>engine.txt || fail "engine, $label, SHA-$bits: $(cat engine.txt)"
    cmp -s made.sig expected.sig || fail "engine, $label, SHA-$bits: differs from openssl dgst -sign"
  done
done

step "OpenSSH: ssh-keygen -D lists both keys"
ssh-keygen -D "$module" >listed.txt 2>/dev/null
for n in 1 2; do
  grep -qF "$(cut -d' ' -f2 "key$n.pub")" listed.txt || fail "ssh-keygen -D does not list key$n"
done

step "OpenSSH: ssh-agent, ssh-add -s (PIN through SSH_ASKPASS), ssh-keygen -Y sign and verify"
printf '#!/bin/sh\ncat %q/pin.txt\n' "$work" >askpass
chmod +x askpass
# One agent per token (an agent keeps one copy of a key, and both tokens hold the same two keys).
for entry in "${tokens[@]}"; do
  read -r label slot <<<"$entry"
  grep "^token $label " pkcs11.conf >one_token.conf
  # The agent loads PKCS#11 modules only from the folders it is told to trust.
  eval "$(ORVANE_PKCS11_CONF=$work/one_token.conf ssh-agent -s -P "$(dirname "$module")/*")" >/dev/null
  agent_pid=$SSH_AGENT_PID
  DISPLAY=none SSH_ASKPASS=$work/askpass SSH_ASKPASS_REQUIRE=force ssh-add -s "$module" </dev/null >/dev/null 2>&1 ||
    fail "ssh-add -s ($label)"
  ssh-add -L >agent_keys.txt
  for n in 1 2; do
    grep -qF "$(cut -d' ' -f2 "key$n.pub")" agent_keys.txt || fail "ssh-add -L ($label): no key$n"
    ssh-keygen -Y sign -f "key$n.pub" -n file message.txt >/dev/null 2>&1 || fail "ssh-keygen -Y sign, $label key$n"
    printf 'release@example.org %s\n' "$(cut -d' ' -f1,2 "key$n.pub")" >allowed_signers
    ssh-keygen -Y verify -f allowed_signers -I release@example.org -n file -s message.txt.sig <message.txt \
      >/dev/null || fail "ssh-keygen -Y verify, $label key$n"
    if echo tampered | cat message.txt - | ssh-keygen -Y verify -f allowed_signers -I release@example.org -n file \
        -s message.txt.sig >/dev/null 2>&1; then
      fail "ssh-keygen -Y verify accepted a changed message"
    fi
    rm message.txt.sig
  done
  [[ $label == guarded ]] && break  # the git check below uses this agent, with the version-2 token
  kill "$agent_pid"
  agent_pid=
done

step "git commit -S with gpg.format ssh, git verify-commit"
git init -q repo
(
  cd repo
  git config user.name "Orvane Release"
  git config user.email release@example.org
  git config gpg.format ssh
  git config user.signingkey "key::$(cut -d' ' -f1,2 ../key1.pub)"
  printf 'release@example.org %s\n' "$(cut -d' ' -f1,2 ../key1.pub)" >../git_signers
  git config gpg.ssh.allowedSignersFile ../git_signers
  echo 1.0 >VERSION
  git add VERSION
  git commit -q -S -m "Release 1.0" || exit 1
  git verify-commit HEAD 2>../verify.txt || exit 2
  grep -q 'Good "git" signature for release@example.org with RSA key' ../verify.txt || exit 3
) || fail "git commit -S / git verify-commit: $(cat verify.txt 2>/dev/null)"

kill "$agent_pid"
agent_pid=

step "PyKCS11: login, wrong PIN, attributes, refusals, eight threads"
"$python" "$here/pykcs11_check.py" "$module" "$pin" "$work/key1.pem" "$work/key2.pem" || fail "PyKCS11"

echo "PKCS#11 interop: every check passed"
