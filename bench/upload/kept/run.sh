#!/usr/bin/env bash
# Kept-connection saves benchmark: SAVES saves of 4 KiB to Debian's vsftpd on loopback, over plain
# FTP and ftpes://, each through Ferno's upload (the checker as a change starts it, its login kept
# between saves) and through `curl -T` beside it, interleaved one for one in the same run.
#
#   sudo bash bench/upload/kept/run.sh [SAVES]     SAVES defaults to 50
#
# Needs root (the server chroots a user the run makes) and the test packages of tools/setup.sh.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
SAVES=${1:-50}
BUILD=${FERNO_BENCH_BUILD:-$ROOT/build-bench-kept-saves}

cmake -S "$ROOT/bench/upload/kept" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target ferno-kept-saves-bench -j "${FERNO_BENCH_JOBS:-6}" >/dev/null
curl --version | head -1
FERNO_REAL_SERVERS_DIR=${FERNO_REAL_SERVERS_DIR:-$BUILD/real-ftp-servers} \
    "$BUILD/ferno-kept-saves-bench" --saves "$SAVES"
