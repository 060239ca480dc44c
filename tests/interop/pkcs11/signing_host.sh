#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The signing host over SSH, for real: an sshd of its own on 127.0.0.1 (its own host key, config,
# authorized_keys and a host user that owns the key material), each client key's forced command
# `p11-kit remote --provider MODULE pkcs11:token=LABEL`, and clients that reach the host's tokens
# through a p11-kit module file `remote: |ssh ...`. Checks: signatures made through the host verify
# with OpenSSL and each has its line in the signature log, whose chain `orvane log check` finds
# whole; GnuTLS's p11tool signs through the host too; the client can do nothing but PKCS#11 (no
# command, no forwarding); a client killed in the middle of a run leaves no half line and no
# signature without its line; a missing or unwritable log folder signs nothing and says why; several
# clients at once on two tokens sharing one log, and one key material file under two token lines
# with a log each.
#
#   signing_host.sh MODULE ORVANE_TOOL TEST_DATA_DIR EXAMPLES_DIR
#
# EXAMPLES_DIR holds the example files of the orvane-pkcs11 package (authorized_keys,
# signing-host.module): the host's and the clients' files are made from them.
#
# Exit status 0 when every check passes, 1 on the first failure, 77 (skipped) when not run as root
# (sshd must be) or when a program is missing, unless ORVANE_REQUIRE_INTEROP=1, when a missing
# program fails the run.
set -euo pipefail
module=$(realpath "${1:?usage: signing_host.sh MODULE ORVANE_TOOL TEST_DATA_DIR}")
tool=$(realpath "${2:?usage: signing_host.sh MODULE ORVANE_TOOL TEST_DATA_DIR}")
data=$(realpath "${3:?usage: signing_host.sh MODULE ORVANE_TOOL TEST_DATA_DIR EXAMPLES_DIR}")
examples=$(realpath "${4:?usage: signing_host.sh MODULE ORVANE_TOOL TEST_DATA_DIR EXAMPLES_DIR}")
python=${ORVANE_SYSTEM_PYTHON:-/usr/bin/python3}

if [[ $(id -u) != 0 ]]; then
  echo "signing host over SSH: skipped: sshd must run as root (CI runs this test as root)"
  exit 77
fi
missing=()
for program in /usr/sbin/sshd ssh ssh-keygen p11-kit p11tool pkcs11-tool openssl useradd userdel setpriv; do
  command -v "$program" >/dev/null || missing+=("$program")
done
proxy=
for candidate in /usr/lib/*/p11-kit-proxy.so /usr/lib/p11-kit-proxy.so; do
  [[ -f $candidate ]] && proxy=$candidate && break
done
[[ -n $proxy ]] || missing+=("p11-kit-proxy.so")
"$python" -c 'import PyKCS11' 2>/dev/null || missing+=("PyKCS11 for $python")
if ((${#missing[@]})); then
  echo "signing host over SSH: not installed: ${missing[*]} (deps/interop.txt)"
  [[ ${ORVANE_REQUIRE_INTEROP:-0} == 1 ]] && exit 1
  exit 77
fi

work=$(mktemp -d)
signer=orvsign$$
# p11-kit reads no user's module files in a program run as root: the clients are a user of their own.
client_user=orvclient$$
sshd_pid=
client_pid=
cleanup() {
  [[ -n $client_pid ]] && kill -9 "$client_pid" 2>/dev/null
  [[ -n $sshd_pid ]] && kill "$sshd_pid" 2>/dev/null && wait "$sshd_pid" 2>/dev/null
  userdel "$signer" 2>/dev/null
  userdel "$client_user" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "signing host over SSH: FAILED: $*" >&2
  [[ -f $work/sshd/log ]] && sed 's/^/  sshd: /' "$work/sshd/log" >&2
  exit 1
}
step() { echo "== $*"; }

# The host: a system user without a password, owning its key material and configuration (0600), and
# the module where it can load it.
host=$work/host
chmod 711 "$work"
mkdir -p "$host/.config/orvane" "$work/lib" "$work/rootonly" "$work/sshd/keys" "$work/client/home"
install -m 644 "$module" "$work/lib/liborvane-pkcs11.so"
useradd --system --home-dir "$host" --no-create-home --shell /bin/sh -p '*' "$signer"
useradd --system --home-dir "$work/client" --no-create-home --shell /bin/sh "$client_user"
"$tool" wrap --key1 "$data/test_only_rsa2048_key1.pem" --key2 "$data/test_only_rsa2048_key2.pem" \
  -o "$host/signing.okm" 2>/dev/null >/dev/null
"$tool" pubkey -m "$host/signing.okm" -k 1 -o "$work/client/key1.pem"
conf=$host/.config/orvane/pkcs11.conf
cat >"$conf" <<EOF
# Two tokens, one log.
log $host/signatures.log
token release $host/signing.okm
token staging $host/signing.okm
# The same key material under another token line, with a log of its own.
log $host/mirror.log
token mirror $host/signing.okm
# Logs that cannot be written.
log $host/missing/signatures.log
token nofolder $host/signing.okm
log $work/rootonly/signatures.log
token readonly $host/signing.okm
EOF
chown -R "$signer:" "$host"
chmod 700 "$host"
chmod 600 "$host/signing.okm" "$conf"

# One client key per authorized_keys line, each naming its client and its tokens: the example's
# line with the module's path, the client, its tokens and its key put in.
example=$(grep '^command=' "$examples/authorized_keys")
forced() {  # CLIENT TOKEN... [-- ENV]
  local client=$1 tokens=() env=
  shift
  while (($#)); do
    [[ $1 == -- ]] && { env=$2; break; }
    tokens+=("pkcs11:token=$1")
    shift
  done
  local line=${example/ORVANE_PKCS11_CLIENT=ci-runner-1/${env}ORVANE_PKCS11_CLIENT=$client}
  line=${line/--provider liborvane-pkcs11.so/--provider $work/lib/liborvane-pkcs11.so}
  line=${line/pkcs11:token=release/${tokens[*]}}
  printf '%s %s\n' "${line%%restrict *}restrict" "$(cat "$work/client/$client.pub")"
}
clients=(runner-1 runner-2 runner-3 runner-4 faults)
for client in "${clients[@]}"; do
  ssh-keygen -q -t ed25519 -N '' -f "$work/client/$client"
done
{
  forced runner-1 release
  forced runner-2 staging
  forced runner-3 release
  forced runner-4 mirror
  forced faults nofolder readonly -- "ORVANE_PKCS11_DEBUG=1 "
} >"$work/sshd/keys/$signer"
chmod 644 "$work/sshd/keys/$signer"

# sshd on a free port, in the foreground (-D) so that its PID is ours to end.
ssh-keygen -q -t ed25519 -N '' -f "$work/sshd/host_key"
mkdir -p /run/sshd  # its privilege separation folder, which only a started ssh service makes
start_sshd() {
  local port=$1
  cat >"$work/sshd/config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $work/sshd/host_key
PidFile none
AuthorizedKeysFile $work/sshd/keys/%u
# The test's folders are under /tmp, which anyone may write to: StrictModes would refuse them.
StrictModes no
AllowUsers $signer
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin no
LogLevel ERROR
EOF
  /usr/sbin/sshd -D -f "$work/sshd/config" -E "$work/sshd/log" &
  sshd_pid=$!
  for _ in $(seq 50); do
    kill -0 "$sshd_pid" 2>/dev/null || return 1
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
port=
for _ in 1 2 3 4 5; do
  candidate=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  if start_sshd "$candidate"; then
    port=$candidate
    break
  fi
  wait "$sshd_pid" 2>/dev/null || true
  sshd_pid=
done
[[ -n $port ]] || fail "sshd did not start"

# The clients: an ssh configuration per client key, and p11-kit module files that reach the host.
printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$work/sshd/host_key.pub")" >"$work/client/known_hosts"
for client in "${clients[@]}"; do
  cat >>"$work/client/ssh_config" <<EOF
Host $client
  HostName 127.0.0.1
  Port $port
  User $signer
  IdentityFile $work/client/$client
  IdentitiesOnly yes
  UserKnownHostsFile $work/client/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
  LogLevel ERROR
EOF
  mkdir -p "$work/client/$client.home/.config/pkcs11/modules"
  sed "s|orvane-signer@signing-host.example.org|-F $work/client/ssh_config $client|" \
    "$examples/signing-host.module" >"$work/client/$client.home/.config/pkcs11/modules/signing-host.module"
done
chown -R "$client_user:" "$work/client"
# Runs a command as CLIENT's machine would: its user, its p11-kit configuration.
as_client() {  # CLIENT COMMAND...
  local client=$1
  shift
  setpriv --reuid="$client_user" --regid="$client_user" --init-groups \
    env HOME="$work/client/$client.home" "$@"
}
# The same in place of the shell that runs it: started with &, $! is then the client itself (setpriv
# and env exec it), not a subshell around it.
exec_as_client() {  # CLIENT COMMAND...
  local client=$1
  shift
  exec setpriv --reuid="$client_user" --regid="$client_user" --init-groups \
    env HOME="$work/client/$client.home" "$@"
}
cd "$work/client"

step "a signature through the host, verified by OpenSSL and in the log"
printf 'a release to sign\n' >release.txt
as_client runner-1 pkcs11-tool --module "$proxy" --token-label release --sign -m SHA256-RSA-PKCS --id 01 \
  -i release.txt -o release.sig 2>pkcs11-tool.err || fail "pkcs11-tool through the host: $(cat pkcs11-tool.err)"
openssl dgst -sha256 -verify key1.pem -signature release.sig release.txt >/dev/null ||
  fail "the signature through the host does not verify"
log=$host/signatures.log
[[ $("$tool" log check "$log") == "1 signatures, chain intact" ]] || fail "log check: $("$tool" log check "$log" 2>&1)"
digest=$(sha256sum release.txt | cut -d' ' -f1)
grep -q "\"token\":\"release\",\"key\":1,\"mechanism\":\"CKM_SHA256_RSA_PKCS\",\"hash\":\"sha256\",\"digest\":\"$digest\",\"client\":\"runner-1\",\"uid\":$(id -u "$signer"),\"pid\":[0-9]*,\"ssh\":\"127.0.0.1 [0-9]*\",\"prev\":\"0\{64\}\"}$" "$log" ||
  fail "the log line: $(cat "$log")"
"$tool" log find "$log" release.txt | grep -q '^release.txt: signed .* for client "runner-1", uid .*, ssh "127.0.0.1 ' ||
  fail "log find: $("$tool" log find "$log" release.txt 2>&1)"
[[ $(stat -c '%U %a' "$log") == "$signer 600" ]] || fail "the log is $(stat -c '%U %a' "$log")"

step "GnuTLS's p11tool on the client signs through the host"
as_client runner-1 p11tool --test-sign "pkcs11:token=release;object=key1" >p11tool.out 2>&1 ||
  fail "p11tool --test-sign through the host: $(cat p11tool.out)"
[[ $("$tool" log check "$log") == "2 signatures, chain intact" ]] || fail "log check: $("$tool" log check "$log" 2>&1)"

step "the client key speaks PKCS#11 only: no command, no forwarding"
out=$(as_client runner-1 ssh -F ssh_config runner-1 id </dev/null 2>&1 || true)
[[ $out != *uid=* ]] || fail "a command ran on the host: $out"
as_client runner-1 ssh -F ssh_config -W 127.0.0.1:"$port" runner-1 </dev/null >/dev/null 2>&1 &&
  fail "stdio forwarding was allowed"

step "a client killed in the middle of a run"
for i in $(seq 0 299); do printf 'build %d\n' "$i" >"data.$i"; done
exec_as_client runner-3 "$python" - "$proxy" <<'EOF' &
import os
import sys

import PyKCS11

lib = PyKCS11.PyKCS11Lib()
lib.load(sys.argv[1])
slot = next(s for s in lib.getSlotList(tokenPresent=True) if lib.getTokenInfo(s).label.strip() == "release")
session = lib.openSession(slot)
key = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_ID, (1,))])[0]
for i in range(300):
    with open(f"data.{i}", "rb") as data:
        signature = bytes(session.sign(key, data.read(), PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS)))
    with open(f"sig.{i}.part", "wb") as out:
        out.write(signature)
    os.rename(f"sig.{i}.part", f"sig.{i}")
EOF
client_pid=$!
for _ in $(seq 400); do
  [[ -f sig.20 ]] && break
  kill -0 "$client_pid" 2>/dev/null || break
  sleep 0.01
done
kill -9 "$client_pid" 2>/dev/null || fail "the client ended before it was killed"
wait "$client_pid" 2>/dev/null || true
client_pid=
[[ -f sig.20 ]] || fail "the client received fewer than 21 signatures"
sleep 0.5  # the host's side of the connection ends once it sees the client gone
"$tool" log check "$log" >check.out 2>&1 || fail "log check after the kill: $(cat check.out)"
received=0
for sig in sig.*[0-9]; do
  i=${sig#sig.}
  openssl dgst -sha256 -verify key1.pem -signature "$sig" "data.$i" >/dev/null || fail "$sig does not verify"
  "$tool" log find "$log" "data.$i" >/dev/null || fail "$sig was received but data.$i has no line in the log"
  received=$((received + 1))
done
lines=$(wc -l <"$log")
((lines >= received + 1)) || fail "$lines lines in the log for $received + 1 signatures received"
echo "   $received signatures received before the kill, $((lines - 1)) logged"

step "a log that cannot be written: nothing is signed, and the client hears why"
for entry in "nofolder:$host/missing/signatures.log': cannot open: No such file or directory" \
             "readonly:$work/rootonly/signatures.log': cannot open: Permission denied"; do
  label=${entry%%:*}
  reason=${entry#*:}
  rm -f refused.sig
  if as_client faults pkcs11-tool --module "$proxy" --token-label "$label" --sign -m SHA256-RSA-PKCS --id 01 \
      -i release.txt -o refused.sig >refused.out 2>refused.err; then
    fail "token $label signed without its log"
  fi
  [[ ! -s refused.sig ]] || fail "token $label: a signature came out"
  grep -qF "orvane-pkcs11: signature not returned: signature log '$reason" refused.err ||
    fail "token $label: the reason is not given: $(cat refused.err)"
done
[[ ! -e $host/missing/signatures.log && ! -e $work/rootonly/signatures.log ]] || fail "a log was made"

step "four clients at once: two tokens on one log, and the same key material with a log of its own"
before=$(wc -l <"$log")
pids=()
for pair in runner-1:release runner-2:staging runner-3:release runner-4:mirror; do
  client=${pair%%:*}
  label=${pair#*:}
  (
    for i in 1 2 3 4 5; do
      as_client "$client" pkcs11-tool --module "$proxy" --token-label "$label" --sign -m SHA256-RSA-PKCS \
        --id 01 -i release.txt -o "$client.$i.sig" 2>/dev/null || exit 1
    done
  ) &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "a client could not sign"; done
for sig in runner-*.*.sig; do
  openssl dgst -sha256 -verify key1.pem -signature "$sig" release.txt >/dev/null || fail "$sig does not verify"
done
"$tool" log check "$log" >check.out 2>&1 || fail "the shared log: $(cat check.out)"
"$tool" log check "$host/mirror.log" >check.out 2>&1 || fail "the mirror's log: $(cat check.out)"
[[ $(($(wc -l <"$log") - before)) == 15 ]] || fail "the shared log took $(($(wc -l <"$log") - before)) lines, not 15"
[[ $(wc -l <"$host/mirror.log") == 5 ]] || fail "the mirror's log has $(wc -l <"$host/mirror.log") lines, not 5"
[[ $(grep -c '"token":"staging".*"client":"runner-2"' "$log") == 5 ]] || fail "runner-2's lines on token staging"
[[ $(grep -c '"token":"mirror".*"client":"runner-4"' "$host/mirror.log") == 5 ]] || fail "runner-4's lines"
grep -q '"token":"mirror"' "$log" && fail "the mirror token logged to the shared log"

echo "signing host over SSH: all checks passed"
