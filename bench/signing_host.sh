#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Figures of the signing host over SSH: C_Sign's rate on the host itself, through one remote client
# (p11-kit's proxy, `remote: |ssh`, `p11-kit remote` on a real sshd of its own on 127.0.0.1), eight
# remote clients at once against one, and the signature log on tmpfs and on this machine's disk
# against none. Each figure is the median of ROUNDS rounds, all measured in this one run. Needs root
# (sshd), PyKCS11 and p11-kit; run by `make bench-signing-host`.
#
#   signing_host.sh MODULE ORVANE_TOOL TEST_DATA_DIR [COUNT [ROUNDS]]
set -euo pipefail
module=$(realpath "${1:?usage: signing_host.sh MODULE ORVANE_TOOL TEST_DATA_DIR [COUNT [ROUNDS]]}")
tool=$(realpath "${2:?usage: signing_host.sh MODULE ORVANE_TOOL TEST_DATA_DIR [COUNT [ROUNDS]]}")
data=$(realpath "${3:?usage: signing_host.sh MODULE ORVANE_TOOL TEST_DATA_DIR [COUNT [ROUNDS]]}")
count=${4:-400}
rounds=${5:-5}
here=$(cd "$(dirname "$0")" && pwd)
python=${ORVANE_SYSTEM_PYTHON:-/usr/bin/python3}
[[ $(id -u) == 0 ]] || { echo "signing host benchmark: sshd must run as root" >&2; exit 1; }
proxy=$(ls /usr/lib/*/p11-kit-proxy.so | head -n 1)

work=$(mktemp -d)
shm=$(mktemp -d /dev/shm/orvane-bench-XXXXXX)
signer=orvbench$$
client_user=orvbclient$$
sshd_pid=
cleanup() {
  [[ -n $sshd_pid ]] && kill "$sshd_pid" 2>/dev/null && wait "$sshd_pid" 2>/dev/null
  userdel "$signer" 2>/dev/null
  userdel "$client_user" 2>/dev/null
  rm -rf "$work" "$shm"
}
trap cleanup EXIT

host=$work/host
chmod 711 "$work"
mkdir -p "$host" "$work/lib" "$work/sshd" "$work/client/home/.config/pkcs11/modules"
install -m 644 "$module" "$work/lib/liborvane-pkcs11.so"
useradd --system --home-dir "$host" --no-create-home --shell /bin/sh -p '*' "$signer"
useradd --system --home-dir "$work/client/home" --no-create-home --shell /bin/sh "$client_user"
"$tool" wrap --key1 "$data/test_only_rsa2048_key1.pem" --key2 "$data/test_only_rsa2048_key2.pem" \
  -o "$host/signing.okm" >/dev/null 2>&1
cat >"$host/pkcs11.conf" <<EOF
token plain $host/signing.okm
log $shm/signatures.log
token tmpfs $host/signing.okm
log $host/signatures.log
token disk $host/signing.okm
EOF
chown -R "$signer:" "$host" "$shm"
chmod 700 "$host"

ssh-keygen -q -t ed25519 -N '' -f "$work/client/key"
ssh-keygen -q -t ed25519 -N '' -f "$work/sshd/host_key"
printf 'command="ORVANE_PKCS11_CONF=%s p11-kit remote --provider %s pkcs11:token=plain",restrict %s\n' \
  "$host/pkcs11.conf" "$work/lib/liborvane-pkcs11.so" "$(cat "$work/client/key.pub")" >"$work/sshd/authorized_keys"
port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/sshd/config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $work/sshd/host_key
PidFile none
AuthorizedKeysFile $work/sshd/authorized_keys
StrictModes no
AllowUsers $signer
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
LogLevel ERROR
MaxStartups 64
EOF
mkdir -p /run/sshd
/usr/sbin/sshd -D -f "$work/sshd/config" -E "$work/sshd/log" &
sshd_pid=$!
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$work/sshd/host_key.pub")" >"$work/client/known_hosts"
cat >"$work/client/ssh_config" <<EOF
Host signing-host
  HostName 127.0.0.1
  Port $port
  User $signer
  IdentityFile $work/client/key
  IdentitiesOnly yes
  UserKnownHostsFile $work/client/known_hosts
  BatchMode yes
  LogLevel ERROR
EOF
printf 'remote: |ssh -F %s signing-host\n' "$work/client/ssh_config" \
  >"$work/client/home/.config/pkcs11/modules/signing-host.module"
chown -R "$client_user:" "$work/client"

rate() {  # USER MODULE LABEL PROCESSES
  local home=$host
  [[ $1 == "$client_user" ]] && home=$work/client/home
  (cd "$work" && setpriv --reuid="$1" --regid="$1" --init-groups env HOME="$home" \
    ORVANE_PKCS11_CONF="$host/pkcs11.conf" "$python" "$here/signing_host_rate.py" "$2" "$3" "$4" "$count" "$rounds")
}
ratio() { "$python" -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }

host_rate=$(rate "$signer" "$work/lib/liborvane-pkcs11.so" plain 1)
remote1=$(rate "$client_user" "$proxy" plain 1)
remote8=$(rate "$client_user" "$proxy" plain 8)
tmpfs=$(rate "$signer" "$work/lib/liborvane-pkcs11.so" tmpfs 1)
disk=$(rate "$signer" "$work/lib/liborvane-pkcs11.so" disk 1)

printf 'Signing host over SSH: signatures per second, median of %s rounds of %s signatures each (%s cores)\n' \
  "$rounds" "$count" "$(nproc)"
printf '  %-44s %8s   %s\n' \
  "the host's own C_Sign, no log" "$host_rate" "" \
  "one remote client, no log" "$remote1" "$(ratio "$remote1" "$host_rate") of the host's own (>= 0.6)" \
  "eight remote clients at once, no log" "$remote8" "$(ratio "$remote8" "$remote1") x one client (>= 5)" \
  "the host's own C_Sign, log on tmpfs" "$tmpfs" "$(ratio "$tmpfs" "$host_rate") of no log (>= 0.9)" \
  "the host's own C_Sign, log on disk ($(df --output=fstype "$host" | tail -n 1))" "$disk" \
  "$(ratio "$disk" "$host_rate") of no log (each line fsync'd)"
