#!/usr/bin/env bash
# Try Ferno with nothing to set up: a loopback FTP server, a demo site and a ready host profile.
# Everything lives in one temporary directory, which goes with the server when ferno ends; the
# user's own profiles and key are never read or written.
set -euo pipefail
source "$(dirname "$0")/setup.sh"

readonly PROFILE_NAME=デモ FTP_USER=demo DEMO_FILES=(index.html style.css)
readonly STOP_WAIT_TENTHS=50 PORT_WAIT_SECONDS=10

work='' server_pid='' program_pid=''

# A child that has ended but was not waited for yet is a zombie, which kill -0 still finds.
is_running() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [[ ${stat%% *} != Z ]]
}

# SIGTERM, then SIGKILL if it is still there after a few seconds.
stop_process() {
    local pid=$1 tenths
    kill -TERM "$pid" 2>/dev/null || true
    for ((tenths = 0; tenths < STOP_WAIT_TENTHS; tenths++)); do
        is_running "$pid" || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    local status=$?
    set +e
    # A second Ctrl-C must not cut the cleaning short and leave the server running.
    trap '' INT TERM HUP
    [[ -n $program_pid ]] && stop_process "$program_pid"
    [[ -n $server_pid ]] && stop_process "$server_pid"
    if [[ -n $work && -d $work ]]; then
        # Whatever was made read-only in there (a demo file, a directory) goes too.
        chmod -R u+rwX -- "$work" 2>/dev/null
        rm -rf -- "$work"
        echo "try-it: stopped the FTP server and removed $work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The tests put a stand-in here that drives ferno's windows offscreen.
program=${FERNO_TRY_PROGRAM:-}
if [[ -z $program ]]; then
    if [[ -z ${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-} ]]; then
        echo "try-it: ferno is a desktop program; run this in a desktop session." >&2
        exit 1
    fi
    ferno_install_packages "${FERNO_BUILD_PACKAGES[@]}" "${FERNO_TRY_PACKAGES[@]}"
    ferno_configure "$FERNO_ROOT/build"
    cmake --build "$FERNO_ROOT/build" --target ferno
    program=$FERNO_ROOT/build/ferno
else
    ferno_install_packages "${FERNO_TRY_PACKAGES[@]}"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ferno-try.XXXXXXXX")
# Absolute and without links, as the profile's local path must be; work stays set if this fails.
resolved=$(cd -- "$work" && pwd -P)
work=$resolved
site=$work/site
ftp_root=$work/ftp
mkdir -m 700 -- "$site" "$ftp_root" "$work/config" "$work/data"

cat >"$site/index.html" <<'EOF'
<!DOCTYPE html>
<html lang="ja">
<head>
<meta charset="utf-8">
<title>Ferno demo</title>
<link rel="stylesheet" href="style.css">
</head>
<body>
<h1>Ferno demo</h1>
<p>Edit this file or style.css and save it: Ferno uploads it within a second.</p>
</body>
</html>
EOF
cat >"$site/style.css" <<'EOF'
body { font-family: sans-serif; margin: 2em; }
h1 { color: #2a6f97; }
EOF

# Made for this run and never shown: only the profile (protected) and the server know it.
password=$(/usr/bin/python3 -c 'import secrets; print(secrets.token_urlsafe(18))')

# Its standard input is a pipe from this script: should the script be killed outright, the
# pipe closes and the server ends as well.
coproc FERNO_TRY_SERVER {
    FERNO_TRY_PASSWORD=$password exec /usr/bin/python3 "$FERNO_ROOT/tools/try-it-server.py" \
        --root "$ftp_root" --user "$FTP_USER"
}
server_pid=$FERNO_TRY_SERVER_PID
word='' port=''
read -r -t "$PORT_WAIT_SECONDS" -u "${FERNO_TRY_SERVER[0]}" word port || true
if [[ $word != PORT || ! $port =~ ^[0-9]+$ ]]; then
    echo "try-it: the FTP server did not start." >&2
    exit 1
fi

file_args=()
for name in "${DEMO_FILES[@]}"; do
    file_args+=(--file "$name")
done
FERNO_TRY_PASSWORD=$password /usr/bin/python3 "$FERNO_ROOT/tools/try-it-profile.py" \
    --config-home "$work/config" --data-home "$work/data" --name "$PROFILE_NAME" \
    --server "127.0.0.1:$port" --user "$FTP_USER" --upload-path / --local-path "$site/" \
    "${file_args[@]}"
unset password

cat <<EOF

Ferno try-it mode
  FTP server:  127.0.0.1:$port, user "$FTP_USER" (its password is in the profile)
  Demo site:   $site/ (${DEMO_FILES[*]})
  Settings:    $work/config and $work/data (your own profiles are not touched)

In Ferno:
  1. Press "保存/呼出(V)", select "$PROFILE_NAME" and press "読み込み(L)".
  2. Press "監視開始(R)".
  3. Edit a demo file and save it, for example $site/index.html.
Uploaded copies land in $ftp_root/
Close Ferno (or press Ctrl-C here) to stop the server and remove all of this.

EOF

XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data "$program" &
program_pid=$!
status=0
wait "$program_pid" || status=$?
program_pid=''
exit "$status"
