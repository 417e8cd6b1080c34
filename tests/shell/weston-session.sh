#!/usr/bin/env bash
# Runs a command as a client of a Wayland session: weston nested on the current X display (its
# keyboard and pointer come from there), with XWayland, and Qt's Wayland plugin at hand.
# The command gets WAYLAND_DISPLAY and the XWayland DISPLAY, no QT_QPA_PLATFORM, and the outer
# display as FERNO_OUTER_DISPLAY, where input for the session is typed.
# Usage (on an X display of its own, e.g. under tools/xvfb-run.sh): weston-session.sh COMMAND...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/session-helpers.sh"
need weston weston
need Xwayland xwayland

export XDG_RUNTIME_DIR=$work
socket=wayland-ferno-$$
weston --backend=x11-backend.so --xwayland --socket="$socket" --fullscreen \
    --idle-time=0 --log="$log" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 400); do
    grep -q 'xserver listening on display' "$log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || fail "weston ended at start"
    sleep 0.05
done
inner=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$log")
[ -n "$inner" ] || fail "weston started no XWayland"
[ -S "$work/$socket" ] || fail "weston made no Wayland socket"

export FERNO_OUTER_DISPLAY=$DISPLAY
export DISPLAY=$inner
export WAYLAND_DISPLAY=$socket
unset QT_QPA_PLATFORM
run_test "$@"
