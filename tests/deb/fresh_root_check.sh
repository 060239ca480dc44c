#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages on a fresh Debian 12 root file system with `make deb`, as a new user of the
# tree would, installs them there and uses them: the C++ host project of tests/consumer/ and the C
# example (examples/c) built against /usr through CMake and through pkg-config (shared, and the static
# library), the orvane tool's keygen, sign and verify, and the PKCS#11 module through p11-kit. Given
# the packages of this machine's `make deb` (DEB_DIR), it also checks that both builds hold the same
# files.
#
#   fresh_root_check.sh [DEB_DIR]        (as root: debootstrap, mount, chroot)
#
# The root file system is made afresh in a temporary folder on every run, from the Debian mirror that
# this machine's apt sources name, with only what debootstrap's minimal variant and git, make and
# ca-certificates bring, and removed (its mounts first) however the script ends.
set -euo pipefail
deb_dir=
[[ $# -gt 0 ]] && deb_dir=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
suite=bookworm
mapfile -t packages < <(sed -n 's/^Package: //p' "$source_dir/debian/control")

say() { printf 'deb-check: %s\n' "$*"; }
fail() { printf 'deb-check: FAILED: %s\n' "$*" >&2; exit 1; }

[[ $(id -u) -eq 0 ]] || fail "runs as root (debootstrap and chroot); try: sudo $0 $*"
if [[ -n $deb_dir ]]; then
  for package in "${packages[@]}"; do
    [[ -n $(find "$deb_dir" -maxdepth 1 -name "${package}_*.deb" -print -quit) ]] ||
      fail "no ${package}_*.deb in $deb_dir (run make deb first, or leave DEB_DIR out)"
  done
fi

# The Debian archives of this machine's apt sources for the suite and its updates.
mapfile -t archives < <(apt-get indextargets --format '$(ORIGIN) $(SITE) $(RELEASE)' |
  awk -v suite="$suite" '$1 == "Debian" && ($3 == suite || index($3, suite "-") == 1) { print $2, $3 }' | sort -u)
mirror=$(printf '%s\n' "${archives[@]}" | awk -v suite="$suite" '$2 == suite { print $1; exit }')
[[ -n $mirror ]] || fail "no Debian $suite archive among this machine's apt sources"

work=$(mktemp -d /tmp/orvane-fresh-root.XXXXXX)
root=$work/root
cleanup() {
  local status=$?
  for mount in dev sys proc; do
    if mountpoint -q "$root/$mount" 2>/dev/null; then
      umount "$root/$mount" 2>/dev/null || umount -l "$root/$mount"
    fi
  done
  # Only once nothing is mounted below it any more; never crosses into another file system.
  if ! grep -q " $root/" /proc/mounts; then
    rm -rf --one-file-system "$work"
  else
    echo "deb-check: left $work in place: something is still mounted below it" >&2
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

start=$SECONDS
step_start=$SECONDS
step() { say "$* ($((SECONDS - step_start)) s)"; step_start=$SECONDS; }

debootstrap --variant=minbase --include=git,make,ca-certificates "$suite" "$root" "$mirror" \
  >"$work/debootstrap.log" 2>&1 || { cat "$work/debootstrap.log" >&2; fail "debootstrap"; }
step "debootstrap --variant=minbase --include=git,make,ca-certificates $suite"

printf 'deb %s main\n' "${archives[@]}" >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"

# The tree as a checkout has it: no build folder, no Node modules of the interop check.
mkdir -p "$root/check/source"
tar -C "$source_dir" -c --exclude=./build --exclude=./.git --exclude=./tests/interop/node/node_modules . |
  tar -x -C "$root/check/source"
cp -r "$source_dir/tests/consumer" "$root/check/consumer"
cp -r "$source_dir/examples/c" "$root/check/example-c"

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }

# man-db, which debhelper brings, rebuilds its index of manual pages after every package that has
# some; the pages are installed either way (checked below), and nothing here looks them up by index.
in_root sh -c 'echo "man-db man-db/auto-update boolean false" | debconf-set-selections'

# `make deb` as the tree documents it: as root, it first installs the packages that deps/ names.
in_root make -C /check/source deb JOBS="$(nproc)" >"$work/make-deb.log" 2>&1 ||
  { tail -n 60 "$work/make-deb.log" >&2; fail "make deb on the fresh root (the last 60 lines of its log above)"; }
step "make deb on the fresh root"

built=$root/check/source/build/deb
mkdir -p "$root/check/debs"
for package in "${packages[@]}"; do
  deb=$(find "$built" -maxdepth 1 -name "${package}_*.deb" -print -quit)
  [[ -n $deb ]] || fail "make deb on the fresh root made no ${package}_*.deb"
  cp "$deb" "$root/check/debs/"
  [[ -n $deb_dir ]] || continue
  here_deb=$(find "$deb_dir" -maxdepth 1 -name "${package}_*.deb" -print -quit)
  if ! diff <(dpkg-deb -c "$here_deb" | awk '{ print $6 }' | sort) \
            <(dpkg-deb -c "$deb" | awk '{ print $6 }' | sort) >"$work/files.diff"; then
    cat "$work/files.diff" >&2
    fail "$package: the package built on the fresh root holds other files than $here_deb"
  fi
done
[[ -z $deb_dir ]] || say "the packages of $deb_dir and of the fresh root hold the same files"

# The packages themselves, by file, with what they depend on; then what a host project needs to build.
in_root sh -c 'apt-get install -y --no-install-recommends /check/debs/*.deb' >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install of the packages"; }
step "apt-get install the packages (./*.deb)"
in_root apt-get install -y --no-install-recommends g++ cmake make pkg-config p11-kit >>"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install of the host project's build tools"; }
step "apt-get install g++ cmake make pkg-config p11-kit"

in_root bash -euo pipefail -c '
  trap "echo \"deb-check: failed: \$BASH_COMMAND\" >&2" ERR
  cd /check
  [[ $(command -v orvane) == /usr/bin/orvane ]]
  mkdir keys
  orvane keygen -o material.okm --pem-dir keys >/dev/null
  printf "signed on a fresh system\n" >data.txt
  orvane sign -m material.okm -k 2 -o data.sig data.txt >/dev/null
  orvane verify -m material.okm -k 2 data.txt data.sig >/dev/null
  printf "changed\n" >>data.txt
  status=0; orvane verify -m material.okm -k 2 data.txt data.sig >/dev/null 2>&1 || status=$?
  [[ $status -eq 1 ]] || { echo "verify of a changed file: exit status $status, not 1"; exit 1; }
  man_page=$(zcat /usr/share/man/man1/orvane.1.gz)   # read whole: grep -q in a pipe could SIGPIPE zcat
  grep -q "^\.SH EXIT STATUS" <<<"$man_page"
  echo "deb-check: orvane keygen, sign and verify from /usr/bin; orvane(1) installed"

  # The PKCS#11 module, found by p11-kit through its module file, with a token of that material.
  printf "token fresh /check/material.okm\n" >pkcs11.conf
  modules=$(ORVANE_PKCS11_CONF=/check/pkcs11.conf p11-kit list-modules 2>&1)
  grep -q "library-description: Orvane PKCS#11 module" <<<"$modules" || { echo "$modules"; false; }
  grep -q "token: fresh" <<<"$modules" || { echo "$modules"; false; }
  [[ -f /usr/share/man/man7/orvane-pkcs11.7.gz && -f /usr/share/man/man5/orvane-pkcs11.conf.5.gz ]]
  echo "deb-check: p11-kit lists the PKCS#11 module and its token; its manual pages installed"

  cmake -S consumer -B cmake-build -DCMAKE_BUILD_TYPE=Release >cmake.log 2>&1 || { cat cmake.log; exit 1; }
  cmake --build cmake-build --parallel >>cmake.log 2>&1 || { cat cmake.log; exit 1; }
  cmake -S example-c -B cmake-build-c -DCMAKE_BUILD_TYPE=Release >>cmake.log 2>&1 || { cat cmake.log; exit 1; }
  cmake --build cmake-build-c --parallel >>cmake.log 2>&1 || { cat cmake.log; exit 1; }
  cmake-build/orvane_consumer material.okm >/dev/null
  cmake-build-c/sign_file material.okm 1 data.txt data.sig >/dev/null
  echo "deb-check: find_package(Orvane) hosts (C++ and C) sign and verify"

  mkdir pkg-config
  make -s -C consumer OUT=/check/pkg-config
  make -s -C example-c OUT=/check/pkg-config
  pkg-config/orvane_consumer material.okm >/dev/null
  pkg-config/sign_file material.okm 1 data.txt data.sig >/dev/null
  # The static library: liborvane.a by name, and what pkg-config --static adds for it.
  cc -std=c99 example-c/sign_file.c -o pkg-config/static_c $(pkg-config --cflags orvane) \
    -Wl,-Bstatic -lorvane -Wl,-Bdynamic $(pkg-config --libs --static orvane | sed "s/-lorvane//")
  libraries=$(ldd pkg-config/static_c)
  ! grep -q liborvane <<<"$libraries"
  pkg-config/static_c material.okm 2 data.txt data.sig >/dev/null
  echo "deb-check: pkg-config orvane hosts sign and verify, shared and static"
' || fail "using the installed packages"
step "used the packages"

# The tool as a user who is not root, in a home folder of their own.
in_root useradd --create-home --shell /bin/bash checker
in_root runuser -u checker -- bash -euo pipefail -c '
  trap "echo \"deb-check: failed as a user: \$BASH_COMMAND\" >&2" ERR
  cd ~
  mkdir keys
  orvane keygen -o material.okm --pem-dir keys >/dev/null 2>&1
  printf "signed by a user\n" >data.txt
  orvane sign -m material.okm -k 1 -o data.sig data.txt >/dev/null
  orvane verify -m material.okm -k 1 data.txt data.sig >/dev/null
  echo "deb-check: orvane keygen, sign and verify as a user"
' || fail "using the tool as a user"
step "used the tool as a user"
say "passed in $((SECONDS - start)) s"
