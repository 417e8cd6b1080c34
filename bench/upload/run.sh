#!/usr/bin/env bash
# Upload benchmark: Ferno's upload beside `curl -T`, against one pyftpdlib server on loopback in
# the same run. Prints the 1 GiB throughput of both (median of RUNS), the peak RSS growth of ours
# for 1 MiB and 1 GiB (each in a process of its own, counted from after libcurl's one-time set-up,
# which is shown apart), and the time of one 4 KiB upload. Then the same 1 GiB over explicit TLS:
# ours with ftpes:// beside `curl --ssl-reqd -T`, against one pyftpdlib FTPS server that requires
# TLS and session reuse on both connections, with a certificate made for the run and checked by
# both against the run's own authority.
#
#   bash bench/upload/run.sh [RUNS]        RUNS defaults to 3
#
# Needs the build packages and python3-pyftpdlib, python3-openssl, python3-cryptography and curl
# (tools/setup.sh), and about 2.5 GiB free in /dev/shm (else in the temporary directory).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
RUNS=${1:-3}
SMALL_RUNS=20
BUILD=${FERNO_BENCH_BUILD:-$ROOT/build-bench}
BENCH=$BUILD/ferno-upload-bench
USER_NAME=bench
PASSWORD=bench-Pass-1

cmake -S "$ROOT/bench/upload" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target ferno-upload-bench >/dev/null

# In memory where there is room, so that neither side waits for a disk the other filled.
if [ "$(df -k --output=avail /dev/shm 2>/dev/null | tail -1)" -gt $((3 * 1024 * 1024)) ] 2>/dev/null; then
    WORK=$(mktemp -d -p /dev/shm)
else
    WORK=$(mktemp -d)
fi
SERVER_PIDS=()
cleanup() {
    exec 3>&- 4>&- 2>/dev/null || true # the servers end when their standard input closes
    for pid in "${SERVER_PIDS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/root/upload" "$WORK/local" "$WORK/certs"
/usr/bin/python3 "$ROOT/tests/support/make_certs.py" "$WORK/certs" >/dev/null

start_server() { # NAME FD [ARGUMENTS...]: starts ftp_server.py, prints its port
    local name=$1 fd=$2
    shift 2
    mkfifo "$WORK/$name-stdin"
    /usr/bin/python3 "$ROOT/tests/support/ftp_server.py" --root "$WORK/root" --user "$USER_NAME" \
        --password "$PASSWORD" --log "$WORK/$name-commands.log" "$@" \
        <"$WORK/$name-stdin" >"$WORK/$name-stdout" 2>"$WORK/$name-stderr" &
    SERVER_PIDS+=($!)
    eval "exec $fd>\"\$WORK/$name-stdin\""
    for _ in $(seq 100); do
        grep -q '^PORT ' "$WORK/$name-stdout" 2>/dev/null && break
        sleep 0.1
    done
    local port
    port=$(awk '/^PORT /{print $2}' "$WORK/$name-stdout")
    [ -n "$port" ] || { echo "the FTP server did not start:" >&2; cat "$WORK/$name-stderr" >&2; exit 1; }
    PORT_OF[$name]=$port
}
declare -A PORT_OF
start_server plain 3
start_server tls 4 --tls explicit --cert "$WORK/certs/server.pem" --key "$WORK/certs/server.key"
SERVER=127.0.0.1:${PORT_OF[plain]}
TLS_SERVER=127.0.0.1:${PORT_OF[tls]}
CA=$WORK/certs/ca.pem

head -c $((1024 * 1024 * 1024)) /dev/urandom >"$WORK/local/big.bin"
head -c $((1024 * 1024)) /dev/urandom >"$WORK/local/medium.bin"
head -c 4096 /dev/urandom >"$WORK/local/small.bin"

ours() { # FILE [REPEAT]: one line "seconds=..." per upload, then the RSS line
    "$BENCH" --file "$WORK/local/$1" --server "$SERVER" --user "$USER_NAME" \
        --password "$PASSWORD" --path /upload/ --repeat "${2:-1}" 2>/dev/null
}
theirs() { # FILE: seconds of one curl -T upload
    local start end
    start=$(date +%s.%N)
    curl -sS -u "$USER_NAME:$PASSWORD" --ftp-method nocwd -T "$WORK/local/$1" \
        "ftp://$SERVER/%2Fupload%2F$1"
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
}
ours_tls() { # FILE: one line "seconds=..." for an upload over ftpes://
    "$BENCH" --file "$WORK/local/$1" --server "ftpes://$TLS_SERVER" --user "$USER_NAME" \
        --password "$PASSWORD" --path /upload/ --ca-file "$CA" 2>/dev/null
}
theirs_tls() { # FILE: seconds of one curl --ssl-reqd -T upload
    local start end
    start=$(date +%s.%N)
    curl -sS --ssl-reqd --cacert "$CA" -u "$USER_NAME:$PASSWORD" --ftp-method nocwd \
        -T "$WORK/local/$1" "ftp://$TLS_SERVER/%2Fupload%2F$1"
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
}
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
growth_kib() { awk -F'[= ]' '/^rss_before_kib/{print $4 - $2}'; }
setup_kib() { awk -F'[= ]' '/^rss_before_kib/{print $2 - $6}'; }

: >"$WORK/ours.txt"
: >"$WORK/theirs.txt"
: >"$WORK/growth-big.txt"
run_ours_big() {
    rm -f "$WORK/root/upload/big.bin"
    local out
    out=$(ours big.bin)
    echo "$out" | awk -F= '/^seconds/{print $2}' >>"$WORK/ours.txt"
    echo "$out" | growth_kib >>"$WORK/growth-big.txt"
    cmp -s "$WORK/local/big.bin" "$WORK/root/upload/big.bin" || { echo "stored copy differs" >&2; exit 1; }
}
run_theirs_big() {
    rm -f "$WORK/root/upload/big.bin"
    theirs big.bin >>"$WORK/theirs.txt"
}
# Turn about, each onto a fresh file, so that neither always meets a warm or a cold server.
for run in $(seq "$RUNS"); do
    if [ $((run % 2)) -eq 1 ]; then
        run_ours_big
        run_theirs_big
    else
        run_theirs_big
        run_ours_big
    fi
done
OURS_S=$(median <"$WORK/ours.txt")
THEIRS_S=$(median <"$WORK/theirs.txt")
MIB=1024
OURS_MBS=$(awk -v m="$MIB" -v s="$OURS_S" 'BEGIN {print m / s}')
THEIRS_MBS=$(awk -v m="$MIB" -v s="$THEIRS_S" 'BEGIN {print m / s}')
RATIO=$(awk -v o="$OURS_S" -v t="$THEIRS_S" 'BEGIN {print t / o}')

# The same over TLS, in turns as well.
: >"$WORK/ours-tls.txt"
: >"$WORK/theirs-tls.txt"
run_ours_tls() {
    rm -f "$WORK/root/upload/big.bin"
    ours_tls big.bin | awk -F= '/^seconds/{print $2}' >>"$WORK/ours-tls.txt"
    cmp -s "$WORK/local/big.bin" "$WORK/root/upload/big.bin" || { echo "stored copy differs (TLS)" >&2; exit 1; }
}
run_theirs_tls() {
    rm -f "$WORK/root/upload/big.bin"
    theirs_tls big.bin >>"$WORK/theirs-tls.txt"
    cmp -s "$WORK/local/big.bin" "$WORK/root/upload/big.bin" || { echo "curl's stored copy differs (TLS)" >&2; exit 1; }
}
for run in $(seq "$RUNS"); do
    if [ $((run % 2)) -eq 1 ]; then
        run_ours_tls
        run_theirs_tls
    else
        run_theirs_tls
        run_ours_tls
    fi
done
[ "$(wc -l <"$WORK/ours-tls.txt")" -eq "$RUNS" ] || { echo "an upload over TLS failed" >&2; exit 1; }
# Every data connection resumed its control connection's session, or the server refused it.
REUSED=$(grep -c '^TLS-DATA reused' "$WORK/tls-commands.log" || true)
NEW=$(grep -c '^TLS-DATA new' "$WORK/tls-commands.log" || true)
OURS_TLS_S=$(median <"$WORK/ours-tls.txt")
THEIRS_TLS_S=$(median <"$WORK/theirs-tls.txt")
OURS_TLS_MBS=$(awk -v m="$MIB" -v s="$OURS_TLS_S" 'BEGIN {print m / s}')
THEIRS_TLS_MBS=$(awk -v m="$MIB" -v s="$THEIRS_TLS_S" 'BEGIN {print m / s}')
RATIO_TLS=$(awk -v o="$OURS_TLS_S" -v t="$THEIRS_TLS_S" 'BEGIN {print t / o}')

MEDIUM_OUT=$(ours medium.bin)
GROWTH_MEDIUM=$(echo "$MEDIUM_OUT" | growth_kib)
SETUP=$(echo "$MEDIUM_OUT" | setup_kib)
GROWTH_BIG=$(sort -n "$WORK/growth-big.txt" | tail -1)

SMALL_OURS_MS=$(ours small.bin "$SMALL_RUNS" | awk -F= '/^seconds/{print $2 * 1000}' | median)
for _ in $(seq "$SMALL_RUNS"); do theirs small.bin; done | awk '{print $1 * 1000}' >"$WORK/small-theirs.txt"
SMALL_THEIRS_MS=$(median <"$WORK/small-theirs.txt")

echo "Ferno upload benchmark: $(curl-config --version), pyftpdlib $(/usr/bin/python3 -c 'import pyftpdlib; print(pyftpdlib.__ver__)') on loopback, $(nproc) CPUs"
printf '1 GiB, median of %d:        ours %.2f s (%.0f MiB/s), curl -T %.2f s (%.0f MiB/s), ratio %.2f (target >= 0.95)\n' \
    "$RUNS" "$OURS_S" "$OURS_MBS" "$THEIRS_S" "$THEIRS_MBS" "$RATIO"
printf '                           runs, ours: %s; curl -T: %s\n' \
    "$(awk '{printf "%.2f ", $1}' "$WORK/ours.txt")" "$(awk '{printf "%.2f ", $1}' "$WORK/theirs.txt")"
printf 'peak RSS growth, ours:     1 MiB %d KiB, 1 GiB %d KiB (target <= 2048 KiB);\n' \
    "$GROWTH_MEDIUM" "$GROWTH_BIG"
printf '                           before them, libcurl and OpenSSL set up once: %d KiB\n' "$SETUP"
printf 'one 4 KiB upload, median of %d: ours %.1f ms, curl -T %.1f ms (a new process each time)\n' \
    "$SMALL_RUNS" "$SMALL_OURS_MS" "$SMALL_THEIRS_MS"
printf '1 GiB over TLS, median of %d: ours ftpes:// %.2f s (%.0f MiB/s), curl --ssl-reqd -T %.2f s (%.0f MiB/s), ratio %.2f (target >= 0.95)\n' \
    "$RUNS" "$OURS_TLS_S" "$OURS_TLS_MBS" "$THEIRS_TLS_S" "$THEIRS_TLS_MBS" "$RATIO_TLS"
printf '                           runs, ours: %s; curl --ssl-reqd -T: %s\n' \
    "$(awk '{printf "%.2f ", $1}' "$WORK/ours-tls.txt")" "$(awk '{printf "%.2f ", $1}' "$WORK/theirs-tls.txt")"
printf '                           data connections resuming the TLS session: %d of %d\n' \
    "$REUSED" "$((REUSED + NEW))"
