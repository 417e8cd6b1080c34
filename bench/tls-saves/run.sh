#!/usr/bin/env bash
# TLS saves benchmark: SAVES saves of a 200 kB page over ftpes:// and ftps:// to Debian's vsftpd,
# ProFTPD and Pure-FTPd (explicit TLS only: it has no implicit TLS) on loopback, through Ferno's
# upload and through `curl --ssl-reqd -T` beside it in the same run, against the same server.
# Prints, for each server and mode, how many saves each stored whole (byte-exact on disk).
#
#   bash bench/tls-saves/run.sh [SAVES]     SAVES defaults to 100
#
# Needs root (the servers chroot a user the run makes), the test packages of tools/setup.sh and
# Debian's package registry for the first run (the servers are unpacked under the build folder).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SAVES=${1:-100}
BUILD=${FERNO_BENCH_BUILD:-$ROOT/build-bench-tls-saves}

cmake -S "$ROOT/bench/tls-saves" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target ferno-tls-saves-bench >/dev/null
curl --version | head -1
FERNO_REAL_SERVERS_DIR=${FERNO_REAL_SERVERS_DIR:-$BUILD/real-ftp-servers} \
    "$BUILD/ferno-tls-saves-bench" --saves "$SAVES"
