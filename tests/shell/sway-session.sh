#!/usr/bin/env bash
# Runs a command as a client of a headless sway session with XWayland, as a user who is not root
# (sway refuses to run as root): as root, the command runs as a system user made for it; as
# anyone else, as that user. The command gets WAYLAND_DISPLAY, the XWayland DISPLAY and SWAYSOCK.
# With --on-x11 (under tools/xvfb-run.sh) sway runs in a window of that display instead of
# headless: its pointer is then the display's, which xdotool moves, and the command gets that
# display as FERNO_SWAY_POINTER_DISPLAY. (A headless sway has no pointer, and sway 1.7 ends when a
# virtual pointer's client goes while an X client is up.)
# Usage: sway-session.sh [--on-x11] COMMAND...
set -euo pipefail
backend=(WLR_BACKENDS=headless)
output="HEADLESS-1 resolution 1280x800"
pointer_display=()
if [ "${1:-}" = --on-x11 ]; then
    shift
    if [ -z "${FERNO_XVFB_DISPLAY:-}" ]; then
        echo "FAIL: --on-x11 runs under tools/xvfb-run.sh" >&2
        exit 1
    fi
    backend=(WLR_BACKENDS=x11 DISPLAY="$FERNO_XVFB_DISPLAY")
    # Inside the display's screen with the window manager's frame around it.
    output="X11-1 resolution 800x600"
    pointer_display=(FERNO_SWAY_POINTER_DISPLAY="$FERNO_XVFB_DISPLAY")
fi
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
output $output
bar {
    position bottom
    status_command true
}
exec sh -c 'printenv SWAYSOCK >$work/runtime/swaysock; printenv DISPLAY >$work/runtime/display'
CONFIG
# The session's own bus, where swaybar's tray finds the items of the session's programs.
bus=unix:path=$work/runtime/bus
session=(env -i HOME="$work/home" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$work/runtime"
    XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data"
    DBUS_SESSION_BUS_ADDRESS="$bus")
"${as_user[@]}" "${session[@]}" dbus-daemon --session --nofork --address="$bus" \
    >"$work/bus.log" 2>&1 &
bus_pid=$!
trap 'stop_session; kill "$bus_pid" 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 400); do
    [ -S "$work/runtime/bus" ] && break
    kill -0 "$bus_pid" 2>/dev/null || fail "the session bus ended at start: $(cat "$work/bus.log")"
    sleep 0.05
done
[ -S "$work/runtime/bus" ] || fail "the session bus made no socket"
"${as_user[@]}" "${session[@]}" "${backend[@]}" WLR_LIBINPUT_NO_DEVICES=1 \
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
    "${pointer_display[@]}" \
    ${CI:+CI=$CI} ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} \
    ${UBSAN_OPTIONS:+UBSAN_OPTIONS=$UBSAN_OPTIONS} ${LSAN_OPTIONS:+LSAN_OPTIONS=$LSAN_OPTIONS} \
    "${command[@]}"
