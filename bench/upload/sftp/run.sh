#!/usr/bin/env bash
# SFTP upload benchmark: 1 GiB through Ferno's SFTP session over OpenSSH's client
# (ferno-sftp-bench) beside `curl -T sftp://...` and OpenSSH's `sftp -b`, in turns against one
# OpenSSH sshd on loopback in the same run (chrooted internal-sftp user, password login for ours
# and curl, a key for sftp -b, host key in the run's known_hosts). Prints the median of RUNS for
# each, our ratio to each, our peak memory growth, and the time of one 4 KiB store: ours on the
# session kept open, ours on a new connection, and a new sftp -b, as a save loop runs it.
# Figures and what they mean: README.md beside this script.
#
#   sudo bash bench/upload/sftp/run.sh [RUNS]        RUNS defaults to 3
#
# Needs root (sshd's chroot and password login, a system user made here), the build packages,
# openssh-server, openssh-client and curl (tools/setup.sh), and about 2.5 GiB free in /dev/shm.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
RUNS=${1:-3}
BUILD=${FERNO_BENCH_BUILD:-$ROOT/build-bench-sftp}
BENCH=$BUILD/ferno-sftp-bench
USER_NAME=fernosftp
PASSWORD=Sftp-s3cret

[ "$(id -u)" -eq 0 ] || { echo "run as root: sshd's chroot and password logins need it" >&2; exit 1; }
cmake -S "$ROOT/bench/upload/sftp" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j4 --target ferno-sftp-bench >/dev/null

# The chroot must be root's all the way up, which /tmp and /dev/shm are not: the server's tree
# lives under /run, the local file in memory where there is room.
SERVER_DIR=$(mktemp -d -p /run ferno-sftp-bench-XXXXXX)
if [ "$(df -k --output=avail /dev/shm 2>/dev/null | tail -1)" -gt $((3 * 1024 * 1024)) ] 2>/dev/null; then
    WORK=$(mktemp -d -p /dev/shm)
else
    WORK=$(mktemp -d)
fi
SSHD_PID=
cleanup() {
    [ -n "$SSHD_PID" ] && kill "$SSHD_PID" 2>/dev/null && wait "$SSHD_PID" 2>/dev/null
    rm -rf "$WORK" "$SERVER_DIR"
}
trap cleanup EXIT

chmod 755 "$SERVER_DIR"
mkdir -p /run/sshd "$SERVER_DIR/root/upload" "$WORK/local" "$WORK/home/.ssh"
id "$USER_NAME" >/dev/null 2>&1 || useradd --system -M -d / -s /usr/sbin/nologin "$USER_NAME"
echo "$USER_NAME:$PASSWORD" | chpasswd
chown "$USER_NAME" "$SERVER_DIR/root/upload"
ssh-keygen -q -t ed25519 -N '' -f "$SERVER_DIR/host_key"
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$SERVER_DIR/sshd_config" <<EOF
ListenAddress 127.0.0.1
HostKey $SERVER_DIR/host_key
PidFile none
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
AuthorizedKeysFile $SERVER_DIR/authorized_keys
StrictModes no
AllowUsers $USER_NAME
Subsystem sftp internal-sftp
ChrootDirectory $SERVER_DIR/root
ForceCommand internal-sftp
EOF
/usr/sbin/sshd -D -f "$SERVER_DIR/sshd_config" -p "$PORT" -E "$SERVER_DIR/sshd.log" &
SSHD_PID=$!
for _ in $(seq 100); do
    ssh-keyscan -p "$PORT" 127.0.0.1 2>/dev/null | grep -q ssh-ed25519 && break
    sleep 0.1
done
echo "[127.0.0.1]:$PORT $(cut -d' ' -f1,2 "$SERVER_DIR/host_key.pub")" >"$WORK/home/.ssh/known_hosts"
# Every client reads the run's known_hosts and nothing of the user's; OpenSSH's takes its home
# from the password database, so it is told the file.
export HOME=$WORK/home
unset SSH_AUTH_SOCK

head -c $((1024 * 1024 * 1024)) /dev/urandom >"$WORK/local/big.bin"
STORED=$SERVER_DIR/root/upload/big.bin

seconds_of() { # COMMAND...: seconds it took
    local start end
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN {print b - a}'
}
export FERNO_BENCH_PASSWORD=$PASSWORD
ours() { # FILE [ARGS...]: the bench's output
    local file=$1
    shift
    "$BENCH" --file "$file" --host 127.0.0.1 --port "$PORT" --user "$USER_NAME" \
        --known-hosts "$HOME/.ssh/known_hosts" --path "/upload/$(basename "$file")" "$@"
}
ours_1g() {
    ours "$WORK/local/big.bin" >"$WORK/ours.out"
    awk -F= '/^seconds/{print $2}' "$WORK/ours.out"
    awk '/^rss_before/{split($1, b, "="); split($2, p, "="); print p[2] - b[2]}' "$WORK/ours.out" >>"$WORK/ours_rss.txt"
}
curl_t() {
    curl -sS -u "$USER_NAME:$PASSWORD" -T "$WORK/local/big.bin" "sftp://127.0.0.1:$PORT/upload/big.bin"
}
# sftp -b turns password prompts off, so OpenSSH's client logs in with a key of the run's own;
# how the login went does not change the copy.
ssh-keygen -q -t ed25519 -N '' -f "$WORK/client_key"
cp "$WORK/client_key.pub" "$SERVER_DIR/authorized_keys"
openssh() {
    echo "put $WORK/local/big.bin /upload/big.bin" >"$WORK/batch"
    sftp -q -b "$WORK/batch" -P "$PORT" -i "$WORK/client_key" -o IdentitiesOnly=yes \
        -o UserKnownHostsFile="$HOME/.ssh/known_hosts" -o GlobalKnownHostsFile=/dev/null \
        "$USER_NAME@127.0.0.1" >/dev/null </dev/null
}
check() { cmp -s "$WORK/local/big.bin" "$STORED" || { echo "$1: stored copy differs" >&2; exit 1; }; }

: >"$WORK/ours.txt"
: >"$WORK/ours_rss.txt"
: >"$WORK/curl.txt"
: >"$WORK/openssh.txt"
run_ours() { rm -f "$STORED"; ours_1g >>"$WORK/ours.txt"; check ours; }
run_curl() { rm -f "$STORED"; seconds_of curl_t >>"$WORK/curl.txt"; check curl; }
run_openssh() { rm -f "$STORED"; seconds_of openssh >>"$WORK/openssh.txt"; check sftp; }
# Turn about, so that no one always meets a warm or a cold server.
for run in $(seq "$RUNS"); do
    case $((run % 3)) in
    1) run_ours; run_curl; run_openssh ;;
    2) run_curl; run_openssh; run_ours ;;
    0) run_openssh; run_ours; run_curl ;;
    esac
done
[ "$(wc -l <"$WORK/ours.txt")" -eq "$RUNS" ] || { echo "an upload of ours failed" >&2; exit 1; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
OURS_S=$(median <"$WORK/ours.txt")
CURL_S=$(median <"$WORK/curl.txt")
OPENSSH_S=$(median <"$WORK/openssh.txt")
mibs() { awk -v s="$1" 'BEGIN {print 1024 / s}'; }


# One 4 KiB save, 20 times: ours on the session kept open (the first store, which connects, left
# out), ours on a new connection each time, and a new sftp -b each time, which is what a loop of
# inotifywait and sftp -b does for every save.
head -c 4096 /dev/urandom >"$WORK/local/small.bin"
SMALL_STORED=$SERVER_DIR/root/upload/small.bin
ours "$WORK/local/small.bin" --repeat 21 | awk -F= '/^seconds/{print $2}' | tail -n +2 >"$WORK/small_ours.txt"
ours "$WORK/local/small.bin" --repeat 20 --reconnect | awk -F= '/^seconds/{print $2}' >"$WORK/small_ours_new.txt"
# The same with the key sftp -b logs in with, found where ssh looks for its default keys.
cp "$WORK/client_key" "$HOME/.ssh/id_ed25519"
FERNO_BENCH_PASSWORD= ours "$WORK/local/small.bin" --repeat 20 --reconnect | awk -F= '/^seconds/{print $2}' >"$WORK/small_ours_key.txt"
rm -f "$HOME/.ssh/id_ed25519"
cmp -s "$WORK/local/small.bin" "$SMALL_STORED" || { echo "ours: small copy differs" >&2; exit 1; }
echo "put $WORK/local/small.bin /upload/small.bin" >"$WORK/small_batch"
small_openssh() {
    sftp -q -b "$WORK/small_batch" -P "$PORT" -i "$WORK/client_key" -o IdentitiesOnly=yes \
        -o UserKnownHostsFile="$HOME/.ssh/known_hosts" -o GlobalKnownHostsFile=/dev/null \
        "$USER_NAME@127.0.0.1" >/dev/null </dev/null
}
: >"$WORK/small_openssh.txt"
for _ in $(seq 20); do seconds_of small_openssh >>"$WORK/small_openssh.txt"; done
ms() { awk -v s="$1" 'BEGIN {printf "%.1f", s * 1000}'; }

echo "Ferno SFTP upload benchmark: $(ssh -V 2>&1), $(curl-config --version), $(/usr/sbin/sshd -V 2>&1 | head -1), loopback, $(nproc) CPUs"
printf '1 GiB, median of %d: ours %.2f s (%.0f MiB/s), curl -T %.2f s (%.0f MiB/s), sftp -b %.2f s (%.0f MiB/s)\n' \
    "$RUNS" "$OURS_S" "$(mibs "$OURS_S")" "$CURL_S" "$(mibs "$CURL_S")" "$OPENSSH_S" "$(mibs "$OPENSSH_S")"
printf 'ratio to OpenSSH sftp -b %.2f (target >= 1.0), to curl -T %.2f\n' \
    "$(awk -v o="$OURS_S" -v t="$OPENSSH_S" 'BEGIN {print t / o}')" \
    "$(awk -v o="$OURS_S" -v t="$CURL_S" 'BEGIN {print t / o}')"
# Each run's own ratio, the two uploads of one run side by side: the figure that says how often
# the target is met, where a ratio of medians hides it.
paired() { paste "$WORK/$1.txt" "$WORK/ours.txt" | awk '{print $1 / $2}'; }
for peer in openssh curl; do
    paired "$peer" >"$WORK/ratio_$peer.txt"
done
printf 'paired ratio to sftp -b, each run: %s; min %.2f, median %.2f, max %.2f\n' \
    "$(awk '{printf "%.2f ", $1}' "$WORK/ratio_openssh.txt")" "$(sort -g "$WORK/ratio_openssh.txt" | head -1)" \
    "$(median <"$WORK/ratio_openssh.txt")" "$(sort -g "$WORK/ratio_openssh.txt" | tail -1)"
printf 'paired ratio to curl -T, each run: %s; min %.2f, median %.2f, max %.2f\n' \
    "$(awk '{printf "%.2f ", $1}' "$WORK/ratio_curl.txt")" "$(sort -g "$WORK/ratio_curl.txt" | head -1)" \
    "$(median <"$WORK/ratio_curl.txt")" "$(sort -g "$WORK/ratio_curl.txt" | tail -1)"
printf 'peak RSS growth of ours over a 1 GiB store: largest %s KiB (target <= 4096)\n' "$(sort -g "$WORK/ours_rss.txt" | tail -1)"
printf '4 KiB store, median of 20: ours on the open session %s ms, ours on a new connection %s ms (password) %s ms (key), a new sftp -b %s ms (key)\n' \
    "$(ms "$(median <"$WORK/small_ours.txt")")" "$(ms "$(median <"$WORK/small_ours_new.txt")")" \
    "$(ms "$(median <"$WORK/small_ours_key.txt")")" \
    "$(ms "$(median <"$WORK/small_openssh.txt")")"
printf 'runs, ours: %s; curl -T: %s; sftp -b: %s\n' "$(awk '{printf "%.2f ", $1}' "$WORK/ours.txt")" \
    "$(awk '{printf "%.2f ", $1}' "$WORK/curl.txt")" "$(awk '{printf "%.2f ", $1}' "$WORK/openssh.txt")"
