#!/usr/bin/env bash
# Close guard benchmark: SAVES saves of a 200 kB page to vsftpd over ftpes:// and ftps://, with
# passive and with active data connections, through Ferno's upload with the close guard on and
# with it off, and through `curl --ssl-reqd -T` beside them in the same run. Prints, per mode, how
# many saves each stored whole (byte-exact on the server's disk) and the time they took.
#
#   sudo bash bench/curl-guard/run.sh [SAVES [SUITE]]     SAVES defaults to 100
#
# Without SUITE it runs on this machine, with its libcurl. With SUITE (a Debian code name, e.g.
# trixie) it runs in a minimal root of that release, made with debootstrap the first time and
# kept in FERNO_BENCH_ROOTS (default /var/tmp/ferno-bench-roots) for later runs, with a copy of
# this tree (no git, no build folders) and the build and test packages of tools/setup.sh.
# Needs root (the servers chroot a user the run makes; debootstrap, chroot and mount).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SAVES=${1:-100}
SUITE=${2:-}
BUILD=${FERNO_BENCH_BUILD:-$ROOT/build-bench-curl-guard}
MIRROR=${FERNO_FRESH_MIRROR:-http://deb.debian.org/debian}

[ "$(id -u)" -eq 0 ] || { echo "run as root: the servers chroot a user the run makes" >&2; exit 1; }
[[ $SAVES =~ ^[0-9]+$ ]] || { echo "usage: $0 [SAVES [SUITE]]" >&2; exit 2; }

# run_in_release: this script again, inside a kept root of SUITE, in a mount and PID namespace of
# its own so that nothing stays mounted or running once it ends.
run_in_release() {
    [[ $SUITE =~ ^[a-z]+$ ]] || { echo "'$SUITE' is not a Debian code name" >&2; exit 2; }
    local roots=${FERNO_BENCH_ROOTS:-/var/tmp/ferno-bench-roots}
    local root=$roots/$SUITE
    if [ ! -x "$root/usr/bin/apt-get" ]; then
        mkdir -p "$roots"
        rm -rf --one-file-system -- "$root"
        debootstrap --variant=minbase "$SUITE" "$root" "$MIRROR" >"$roots/$SUITE-debootstrap.log" 2>&1 ||
            { tail -n 20 "$roots/$SUITE-debootstrap.log" >&2; exit 1; }
    fi
    rm -rf -- "$root/root/ferno"
    mkdir -p "$root/root/ferno"
    tar -C "$ROOT" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$root/root/ferno" -xf -
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # shellcheck disable=SC2016 # expanded inside the root
    exec unshare --mount --propagation private --pid --fork --kill-child sh -c '
        root=$1 saves=$2
        mount -t proc proc "$root/proc" && mount -t sysfs sysfs "$root/sys" &&
            mount --rbind /dev "$root/dev" || exit 1
        exec chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
            LANG=C.UTF-8 /bin/bash -c "cd /root/ferno && source tools/setup.sh &&
                ferno_install_packages \"\${FERNO_BUILD_PACKAGES[@]}\" \"\${FERNO_TEST_PACKAGES[@]}\" >/root/install.log &&
                bash bench/curl-guard/run.sh $saves"' sh "$root" "$SAVES"
}

[ -z "$SUITE" ] || run_in_release

echo "$(. /etc/os-release && echo "$PRETTY_NAME"); $(curl --version | head -1)"
cmake -S "$ROOT/bench/curl-guard" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target ferno-curl-guard-bench >/dev/null
FERNO_REAL_SERVERS_DIR=${FERNO_REAL_SERVERS_DIR:-$BUILD/real-ftp-servers} \
    "$BUILD/ferno-curl-guard-bench" --saves "$SAVES"
