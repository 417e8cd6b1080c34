#!/usr/bin/env bash
# Watch benchmark: the real main window on Xvfb (real inotify, the real timers, the real upload)
# beside an `inotifywait -m` + `curl -T` loop and `lftp mirror -R --only-newer`, against one
# pyftpdlib server on loopback in the same run. Prints save to stored (p50, p95 and paired ratios
# over SAVES saves of 4 KiB), 50 files saved at once and a git checkout until the last is stored
# with the logins of each burst, the start of watching 1 to 50,000 files with its memory, the
# passes after one save and over every file at 1,000 to 50,000 files, and the CPU of an idle watch.
#
#   bash bench/watch/run.sh [SAVES]        SAVES defaults to 100 (at least 50)
#
# Needs the build packages and python3-pyftpdlib, curl, inotify-tools, lftp, git and xvfb
# (tools/setup.sh). Takes about five minutes.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SAVES=${1:-100}
IDLE_SECONDS=${FERNO_BENCH_IDLE_SECONDS:-60} # shorter only for a quick look
PARTS=${FERNO_BENCH_PARTS:-latency,bursts,starts,passes} # fewer only for a quick look
# The upload benchmark owns the build directory itself; this one builds beside it, with widgets.
BUILD=${FERNO_BENCH_BUILD:-$ROOT/build-bench}/watch
BENCH=$BUILD/ferno-watch-bench
USER_NAME=bench
PASSWORD=bench-Pass-1

cmake -S "$ROOT/bench/watch" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target ferno-watch-bench >/dev/null

# On the disk, where a user's site lives, not in memory.
WORK=$(mktemp -d)
SERVER_PID=
WATCHER_PID=
LOOP_PID=
cleanup() {
    if [ -n "$WATCHER_PID" ]; then
        kill "$WATCHER_PID" 2>/dev/null || true # the loop ends when its input does
        wait "$WATCHER_PID" 2>/dev/null || true
    fi
    if [ -n "$LOOP_PID" ]; then
        wait "$LOOP_PID" 2>/dev/null || true
    fi
    exec 3>&- 2>/dev/null || true # the server ends when its standard input closes
    if [ -n "$SERVER_PID" ]; then
        wait "$SERVER_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/root/ferno" "$WORK/root/peer" "$WORK/root/many" "$WORK/root/burst-ferno" \
    "$WORK/root/burst-lftp" "$WORK/local" "$WORK/peer" \
    "$WORK/config" "$WORK/data"
mkfifo "$WORK/server-stdin" "$WORK/peer-events"
/usr/bin/python3 "$ROOT/tests/support/ftp_server.py" --root "$WORK/root" --user "$USER_NAME" \
    --password "$PASSWORD" --log "$WORK/commands.log" \
    <"$WORK/server-stdin" >"$WORK/server-stdout" 2>"$WORK/server-stderr" &
SERVER_PID=$!
exec 3>"$WORK/server-stdin"
for _ in $(seq 100); do
    grep -q '^PORT ' "$WORK/server-stdout" 2>/dev/null && break
    sleep 0.1
done
PORT=$(awk '/^PORT /{print $2}' "$WORK/server-stdout")
[ -n "$PORT" ] || { echo "the FTP server did not start:" >&2; cat "$WORK/server-stderr" >&2; exit 1; }
SERVER=127.0.0.1:$PORT

# The peer: the usual shell loop, one curl -T per finished write in its own directory.
inotifywait -m -e close_write --format '%w%f' "$WORK/peer" \
    >"$WORK/peer-events" 2>"$WORK/peer-stderr" &
WATCHER_PID=$!
while IFS= read -r path; do
    # As a shell loop without -e runs it: a failed upload does not end the loop.
    curl -sS -u "$USER_NAME:$PASSWORD" -T "$path" "ftp://$SERVER/peer/" || true
done <"$WORK/peer-events" 2>>"$WORK/peer-stderr" &
LOOP_PID=$!
for _ in $(seq 100); do
    grep -q 'Watches established' "$WORK/peer-stderr" 2>/dev/null && break
    sleep 0.1
done
grep -q 'Watches established' "$WORK/peer-stderr" ||
    { echo "inotifywait did not start:" >&2; cat "$WORK/peer-stderr" >&2; exit 1; }

echo "Ferno watch benchmark: $(nproc) CPUs, $(uname -sr), Qt on Xvfb, $(curl-config --version)," \
    "pyftpdlib $(/usr/bin/python3 -c 'import pyftpdlib; print(pyftpdlib.__ver__)') on loopback," \
    "$(inotifywait --help 2>&1 | head -1)"
# On a display, as users run it: Xvfb, the window and its popup mapped and painted for real. Its
# messages (the sound library's complaints where there is no sound card, among them) are shown
# only when a measurement failed.
if ! QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" \
    xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$BENCH" --server "$SERVER" --user "$USER_NAME" --password "$PASSWORD" \
    --server-root "$WORK/root" --command-log "$WORK/commands.log" --work "$WORK/local" \
    --peer-dir "$WORK/peer" --saves "$SAVES" --idle-seconds "$IDLE_SECONDS" \
    --only "$PARTS" 2>"$WORK/bench-stderr"; then
    echo "the benchmark failed; its messages:" >&2
    cat "$WORK/bench-stderr" >&2
    exit 1
fi
