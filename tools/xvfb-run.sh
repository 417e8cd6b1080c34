#!/usr/bin/env bash
# Runs a command on a display of its own: a fresh Xvfb with the openbox window manager, or with
# fluxbox when FERNO_XVFB_WM=fluxbox (a window manager that follows the windows' Motif hints).
# Usage: xvfb-run.sh COMMAND [ARG...]
set -euo pipefail
work=$(mktemp -d)
pids=()
# fluxbox can hang in its own SIGTERM handler: the handler calls into Xlib, and when the signal
# lands while Xlib waits for a reply the two wait on each other for ever, and so would the test.
# A process still there two seconds after it was asked to end is killed.
stop() {
    kill "$1" 2>/dev/null || return 0
    (sleep 2 && kill -KILL "$1") >/dev/null 2>&1 &
    local killer=$!
    wait "$1" 2>/dev/null || true
    kill "$killer" 2>/dev/null || true
}
cleanup() {
    # The window managers first, while their display still answers; the display server last.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# -displayfd lets the server pick a free display, so tests can run side by side.
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
# The number is written before the server always takes connections on a loaded machine.
for _ in $(seq 600); do xprop -root >/dev/null 2>&1 && break; sleep 0.05; done

# Without its window manager a display check would test something else. On a loaded machine
# openbox can come up late or, connecting too early, give up: wait, and start it again if so.
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
for _attempt in 1 2 3; do
    if [ "${FERNO_XVFB_WM:-openbox}" = fluxbox ]; then
        # Its settings and start-up files go to a home of its own, not the user's; without a
        # background of its own it would open a message window about the missing one.
        mkdir -p "$work/.fluxbox"
        echo "background: none" >"$work/.fluxbox/overlay"
        HOME=$work fluxbox >"$work/wm.log" 2>&1 &
    else
        openbox --sm-disable >"$work/wm.log" 2>&1 &
    fi
    wm=$!
    pids+=("$wm")
    for _ in $(seq 400); do
        wm_running && break
        kill -0 "$wm" 2>/dev/null || break
        sleep 0.05
    done
    wm_running && break
done
if ! wm_running; then
    echo "${FERNO_XVFB_WM:-openbox} did not start" >&2
    cat "$work/wm.log" "$work/xvfb.log" >&2
    exit 1
fi

export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=$work
export FERNO_XVFB_DISPLAY=$DISPLAY
"$@"
