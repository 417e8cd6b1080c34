#!/usr/bin/env bash
# Runs a command as a client of a Wayland session: weston nested on the current X display (its
# keyboard and pointer come from there), with XWayland, and Qt's Wayland plugin at hand.
# The command gets WAYLAND_DISPLAY and the XWayland DISPLAY, no QT_QPA_PLATFORM, and the outer
# display as FERNO_OUTER_DISPLAY, where input for the session is typed.
# Usage (on an X display of its own, e.g. under tools/xvfb-run.sh): weston-session.sh COMMAND...
set -euo pipefail
work=$(mktemp -d)
chmod 700 "$work"
pid=""
# weston can hang on its way out (its XWayland and the test's clients going at once); one still
# there two seconds after it was asked to end is killed, so the session never outlives its test.
cleanup() {
    if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
        (sleep 2 && kill -KILL "$pid") >/dev/null 2>&1 &
        local killer=$!
        wait "$pid" 2>/dev/null || true
        kill "$killer" 2>/dev/null || true
    fi
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    cat "$work/weston.log" >&2 2>/dev/null || true
    exit 1
}
# Missing packages fail under CI, which must have them; elsewhere the test is skipped (77).
need() {
    command -v "$1" >/dev/null && return 0
    [ "${CI:-}" = true ] && fail "$1 is not installed (tools/setup.sh installs $2)"
    echo "SKIP: $1 is not installed (tools/setup.sh installs $2)" >&2
    exit 77
}
need weston weston
need Xwayland xwayland

export XDG_RUNTIME_DIR=$work
socket=wayland-ferno-$$
weston --backend=x11-backend.so --xwayland --socket="$socket" --fullscreen \
    --idle-time=0 --log="$work/weston.log" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 400); do
    grep -q 'xserver listening on display' "$work/weston.log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || fail "weston ended at start"
    sleep 0.05
done
inner=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weston.log")
[ -n "$inner" ] || fail "weston started no XWayland"
[ -S "$work/$socket" ] || fail "weston made no Wayland socket"

export FERNO_OUTER_DISPLAY=$DISPLAY
export DISPLAY=$inner
export WAYLAND_DISPLAY=$socket
unset QT_QPA_PLATFORM
"$@"
