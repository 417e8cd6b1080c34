#!/usr/bin/env bash
# Runs a command as a client of a headless sway session with XWayland, as a user who is not root
# (sway refuses to run as root): as root, the command runs as a system user made for it; as
# anyone else, as that user. The command gets WAYLAND_DISPLAY, the XWayland DISPLAY and SWAYSOCK.
# Usage: sway-session.sh COMMAND...
set -euo pipefail
user=ferno-sway
source "$(dirname "${BASH_SOURCE[0]}")/session-helpers.sh"
chmod 755 "$work"
need sway sway
need Xwayland xwayland
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    id "$user" >/dev/null 2>&1 ||
        useradd --system --no-create-home --shell /usr/sbin/nologin "$user" 2>/dev/null ||
        id "$user" >/dev/null 2>&1 || fail "could not make the user $user"
    as_user=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups)
fi
mkdir -m 700 "$work/runtime" "$work/home"
[ "$(id -u)" -eq 0 ] && chown "$user" "$work/runtime" "$work/home"
# sway tells its own clients where its XWayland and its IPC socket are; a display found by
# looking in /tmp/.X11-unix could be another session's of the same user (an Xvfb or weston's
# XWayland of a test running beside this one). Its bar stands at the bottom, with its tray where
# the session has a bus.
cat >"$work/config" <<CONFIG
xwayland enable
output HEADLESS-1 resolution 1280x800
bar {
    position bottom
    status_command true
}
exec sh -c 'printenv SWAYSOCK >$work/runtime/swaysock; printenv DISPLAY >$work/runtime/display'
CONFIG
session=(env -i HOME="$work/home" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$work/runtime"
    XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data")
"${as_user[@]}" "${session[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman sway -c "$work/config" >"$log" 2>&1 &
pid=$!
socket=""
for _ in $(seq 400); do
    socket=$(cd "$work/runtime" && ls wayland-* 2>/dev/null | grep -v lock | head -n1 || true)
    [ -n "$socket" ] && break
    kill -0 "$pid" 2>/dev/null || fail "sway ended at start"
    sleep 0.05
done
[ -n "$socket" ] || fail "sway made no Wayland socket"
display=""
for _ in $(seq 400); do
    display=$(cat "$work/runtime/display" 2>/dev/null || true)
    [ -n "$display" ] && break
    kill -0 "$pid" 2>/dev/null || fail "sway ended at start"
    sleep 0.05
done
[ -n "$display" ] || fail "sway started no XWayland"
swaysock=$(cat "$work/runtime/swaysock")
# A build below root's home (mode 0700 on Debian) is out of the session user's reach: a file of
# the command that the user cannot read (an executable, a sanitizer's suppressions) is used from a
# copy in the session's folder.
reachable() {
    local path=$1 copy
    if [ "${#as_user[@]}" -eq 0 ] || [ ! -f "$path" ] || "${as_user[@]}" test -r "$path"; then
        echo "$path"
        return 0
    fi
    mkdir -p "$work/bin"
    copy=$work/bin/${path##*/}
    if ! cp "$path" "$copy" || ! chmod 755 "$copy"; then
        echo "cannot copy $path" >&2
        return 1
    fi
    echo "$copy"
}
command=()
for arg in "$@"; do
    arg=$(reachable "$arg") || fail "the command's $arg is out of reach"
    command+=("$arg")
done
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    options=${!name:-}
    file=$(sed -En 's/^(.*:)?suppressions=([^:]*).*/\2/p' <<<"$options")
    [ -n "$file" ] || continue
    copy=$(reachable "$file") || fail "$name's $file is out of reach"
    printf -v "$name" '%s' "${options/suppressions=$file/suppressions=$copy}"
done
# The checked builds' sanitizer settings (their suppressions) reach the test through env -i too.
run_test "${as_user[@]}" "${session[@]}" WAYLAND_DISPLAY="$socket" DISPLAY="$display" SWAYSOCK="$swaysock" \
    ${CI:+CI=$CI} ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} \
    ${UBSAN_OPTIONS:+UBSAN_OPTIONS=$UBSAN_OPTIONS} ${LSAN_OPTIONS:+LSAN_OPTIONS=$LSAN_OPTIONS} \
    "${command[@]}"
