#!/usr/bin/env bash
# Watch benchmark: the real main window on Xvfb (real inotify, the real timers, the real upload)
# beside an `inotifywait -m` + `curl -T` loop and `lftp mirror -R --only-newer`, against one
# pyftpdlib server (or, as root, FERNO_BENCH_SERVER=vsftpd: Debian's vsftpd, plain or with
# FERNO_BENCH_SECURITY=ftpes; FERNO_BENCH_SERVER=sshd: OpenSSH over sftp://) on loopback in the
# same run. Prints save to stored (p50, p95 and paired ratios
# over SAVES saves of 4 KiB), 50 files saved at once and a git checkout until the last is stored
# with the logins of each burst, the start of watching 1 to 50,000 files with its memory, the
# passes after one save and over every file at 1,000 to 50,000 files, and the CPU of an idle watch.
#
#   bash bench/watch/run.sh [SAVES]        SAVES defaults to 100 (at least 50)
#   FERNO_BENCH_SERVER=vsftpd FERNO_BENCH_SECURITY=ftpes FERNO_BENCH_PARTS=latency bash ...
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
# pyftpdlib (no password hash, our own test server), or Debian's vsftpd as the test suite
# unpacks it (a system user of the run's own, its password checked through PAM, a chroot; root
# only).
SERVER_KIND=${FERNO_BENCH_SERVER:-pyftpdlib}
# With vsftpd: plain FTP, or ftpes:// (TLS required on both connections, require_ssl_reuse at its
# default; the run's own authority, its server key pinned for ours, --cacert for curl).
SECURITY=${FERNO_BENCH_SECURITY:-ftp}

cmake -S "$ROOT/bench/watch" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target ferno-watch-bench ferno-askpass >/dev/null

# On the disk, where a user's site lives, not in memory.
WORK=$(mktemp -d)
SERVER_PID=
WATCHER_PID=
LOOP_PID=
TAIL_PID=
VSFTPD_USER=
CURL_TLS=()
SERVER_FIELD_PREFIX=
PEER_SCHEME=ftp
OURS_LAST=RNTO
SSH_DIR=
SERVER_ROOT=$WORK/root
# vsftpd as the test fixtures run it, its command lines copied bare into commands.log as
# pyftpdlib writes them, so that the bench reads both servers alike.
start_vsftpd() {
    local cache=$BUILD/real-ftp-servers
    bash "$ROOT/tests/support/fetch_ftp_servers.sh" "$cache" >"$WORK/fetch.log" 2>&1 ||
        { echo "the servers could not be unpacked:" >&2; cat "$WORK/fetch.log" >&2; exit 1; }
    VSFTPD_USER=ferno-bench-$$
    PASSWORD=$(head -c 15 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
    USER_NAME=$VSFTPD_USER
    useradd --system --user-group --no-create-home --home-dir "$WORK/root" \
        --shell /usr/sbin/nologin "$VSFTPD_USER"
    echo "$VSFTPD_USER:$PASSWORD" | chpasswd
    # The chroot is root's and not writable; the folders in it are the user's.
    chmod 755 "$WORK" "$WORK/root"
    chown -R "$VSFTPD_USER:" "$WORK/root"/*
    mkdir -p "$WORK/empty"
    PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    cat >"$WORK/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$PORT
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
chroot_local_user=YES
secure_chroot_dir=$WORK/empty
vsftpd_log_file=$WORK/vsftpd.log
xferlog_enable=YES
log_ftp_protocol=YES
pam_service_name=ferno-bench-vsftpd
CONF
    if [ "$SECURITY" = ftpes ]; then
        mkdir -p "$WORK/certs"
        /usr/bin/python3 "$ROOT/tests/support/make_certs.py" "$WORK/certs" >/dev/null
        printf 'ssl_enable=YES\nrsa_cert_file=%s\nrsa_private_key_file=%s\n' \
            "$WORK/certs/server.pem" "$WORK/certs/server.key" >>"$WORK/vsftpd.conf"
        printf 'force_local_logins_ssl=YES\nforce_local_data_ssl=YES\n' >>"$WORK/vsftpd.conf"
        # The key the user would have trusted at the first question, as the window pins it.
        mkdir -p "$WORK/data/Quillet/ferno"
        chmod 700 "$WORK/data/Quillet/ferno"
        printf '127.0.0.1:%s %s %s\n' "$PORT" "$(cat "$WORK/certs/server.pin")" \
            "$(cat "$WORK/certs/server.sha256")" >"$WORK/data/Quillet/ferno/pinned-keys"
        chmod 600 "$WORK/data/Quillet/ferno/pinned-keys"
        CURL_TLS=(--ssl-reqd --cacert "$WORK/certs/ca.pem")
        SERVER_FIELD_PREFIX=ftpes://
    fi
    chmod 600 "$WORK/vsftpd.conf"
    : >"$WORK/vsftpd.log"
    : >"$WORK/commands.log"
    "$cache/root/usr/sbin/vsftpd" "$WORK/vsftpd.conf" >"$WORK/server-stdout" 2>"$WORK/server-stderr" &
    SERVER_PID=$!
    tail -F -n +1 "$WORK/vsftpd.log" 2>/dev/null |
        sed -u -n 's/.*FTP command: Client "[^"]*", "\(.*\)"$/\1/p' >>"$WORK/commands.log" &
    TAIL_PID=$!
    for _ in $(seq 100); do
        (exec 9<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
        sleep 0.1
    done
}

# OpenSSH's sshd with a chrooted internal-sftp user of the run's own (password login), its
# host key in Ferno's own known_hosts and given to curl by its SHA-256; its log turned into the
# same bare lines: a closed session is the peer's end ("QUIT"), an accepted password a login
# ("USER"). internal-sftp logs nothing from its chroot, so ours is over at its done line.
start_sshd() {
    VSFTPD_USER=ferno-bench-$$
    PASSWORD=$(head -c 15 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
    USER_NAME=$VSFTPD_USER
    useradd --system --user-group --no-create-home --home-dir / \
        --shell /usr/sbin/nologin "$VSFTPD_USER"
    echo "$VSFTPD_USER:$PASSWORD" | chpasswd
    # sshd wants every part of the chroot's path root's and closed to others, which /tmp is not.
    SSH_DIR=$(mktemp -d -p /run ferno-watch-bench-XXXXXX)
    chmod 755 "$SSH_DIR"
    mv "$WORK/root" "$SSH_DIR/root"
    SERVER_ROOT=$SSH_DIR/root
    chown -R "$VSFTPD_USER:" "$SERVER_ROOT"/*
    mkdir -p /run/sshd
    ssh-keygen -q -t ed25519 -N '' -f "$WORK/host_key"
    PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    cat >"$WORK/sshd_config" <<CONF
ListenAddress 127.0.0.1
HostKey $WORK/host_key
PidFile none
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PerSourcePenalties no
StrictModes no
AllowUsers $VSFTPD_USER
Subsystem sftp internal-sftp -l INFO
ChrootDirectory $SERVER_ROOT
ForceCommand internal-sftp -l INFO
CONF
    # OpenSSH before 9.8 knows no PerSourcePenalties.
    /usr/sbin/sshd -t -f "$WORK/sshd_config" 2>/dev/null || sed -i '/PerSourcePenalties/d' "$WORK/sshd_config"
    : >"$WORK/sshd.log"
    : >"$WORK/commands.log"
    /usr/sbin/sshd -D -f "$WORK/sshd_config" -p "$PORT" -E "$WORK/sshd.log" &
    SERVER_PID=$!
    tail -F -n +1 "$WORK/sshd.log" 2>/dev/null |
        sed -u -n -e 's/^Disconnected from user.*/QUIT/p' -e 's/.*Accepted password for.*/USER/p' \
            >>"$WORK/commands.log" &
    TAIL_PID=$!
    for _ in $(seq 100); do
        ssh-keyscan -p "$PORT" 127.0.0.1 2>/dev/null | grep -q ssh-ed25519 && break
        sleep 0.1
    done
    mkdir -p "$WORK/data/Quillet/ferno"
    chmod 700 "$WORK/data/Quillet/ferno"
    echo "[127.0.0.1]:$PORT $(cut -d' ' -f1,2 "$WORK/host_key.pub")" \
        >"$WORK/data/Quillet/ferno/ssh_known_hosts"
    local sha
    sha=$(cut -d' ' -f2 "$WORK/host_key.pub" | base64 -d | openssl dgst -sha256 -binary | base64)
    CURL_TLS=(--hostpubsha256 "$sha")
    SERVER_FIELD_PREFIX=sftp://
    PEER_SCHEME=sftp
    OURS_LAST=
}

cleanup() {
    if [ "$SERVER_KIND" != pyftpdlib ] && [ -n "$SERVER_PID" ]; then
        kill "$SERVER_PID" 2>/dev/null || true
    fi
    if [ -n "$TAIL_PID" ]; then
        kill "$TAIL_PID" 2>/dev/null || true
    fi
    if [ -n "$VSFTPD_USER" ]; then
        userdel "$VSFTPD_USER" 2>/dev/null || true
    fi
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
    if [ -n "$SSH_DIR" ]; then
        rm -rf "$SSH_DIR"
    fi
}
trap cleanup EXIT

mkdir -p "$WORK/root/ferno" "$WORK/root/peer" "$WORK/root/many" "$WORK/root/burst-ferno" \
    "$WORK/root/burst-lftp" "$WORK/local" "$WORK/peer" \
    "$WORK/config" "$WORK/data"
mkfifo "$WORK/server-stdin" "$WORK/peer-events"
if [ "$SERVER_KIND" = vsftpd ]; then
    start_vsftpd
elif [ "$SERVER_KIND" = sshd ]; then
    start_sshd
else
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
fi
[ -n "$PORT" ] || { echo "the FTP server did not start:" >&2; cat "$WORK/server-stderr" >&2; exit 1; }
SERVER=127.0.0.1:$PORT

# The peer: the usual shell loop, one curl -T per finished write in its own directory.
inotifywait -m -e close_write --format '%w%f' "$WORK/peer" \
    >"$WORK/peer-events" 2>"$WORK/peer-stderr" &
WATCHER_PID=$!
while IFS= read -r path; do
    # As a shell loop without -e runs it: a failed upload does not end the loop.
    curl -sS "${CURL_TLS[@]}" -u "$USER_NAME:$PASSWORD" -T "$path" "$PEER_SCHEME://$SERVER/peer/" || true
done <"$WORK/peer-events" 2>>"$WORK/peer-stderr" &
LOOP_PID=$!
for _ in $(seq 100); do
    grep -q 'Watches established' "$WORK/peer-stderr" 2>/dev/null && break
    sleep 0.1
done
grep -q 'Watches established' "$WORK/peer-stderr" ||
    { echo "inotifywait did not start:" >&2; cat "$WORK/peer-stderr" >&2; exit 1; }

echo "Ferno watch benchmark: $(nproc) CPUs, $(uname -sr), Qt on Xvfb, $(curl-config --version)," \
    "$SERVER_KIND on loopback," \
    "$(inotifywait --help 2>&1 | head -1)"
# On a display, as users run it: Xvfb, the window and its popup mapped and painted for real. Its
# messages (the sound library's complaints where there is no sound card, among them) are shown
# only when a measurement failed.
if ! QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" \
    xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$BENCH" --server "$SERVER_FIELD_PREFIX$SERVER" --user "$USER_NAME" --password "$PASSWORD" \
    --server-root "$SERVER_ROOT" --command-log "$WORK/commands.log" --work "$WORK/local" \
    --peer-dir "$WORK/peer" --saves "$SAVES" --idle-seconds "$IDLE_SECONDS" \
    --only "$PARTS" --ours-last-command "$OURS_LAST" 2>"$WORK/bench-stderr"; then
    echo "the benchmark failed; its messages:" >&2
    cat "$WORK/bench-stderr" >&2
    exit 1
fi
