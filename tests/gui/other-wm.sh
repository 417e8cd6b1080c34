#!/usr/bin/env bash
# Runs a command under another window manager on the current display (one of tools/xvfb-run.sh):
# i3 with its bar at the bottom (a dock that reserves its edge, with a tray, and no _NET_WORKAREA),
# or xfwm4. It replaces the window manager running there.
# Usage: other-wm.sh i3|xfwm4 COMMAND [ARG...]
set -euo pipefail
wm=$1
shift
source "$(dirname "${BASH_SOURCE[0]}")/../shell/session-helpers.sh"
wm_name() {
    local check
    check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # //p')
    [ -n "$check" ] && xprop -id "$check" _NET_WM_NAME 2>/dev/null | sed -n 's/.*= "\(.*\)"/\1/p'
}
case $wm in
i3)
    need i3 i3-wm
    cat >"$work/config" <<'CONFIG'
# i3 config file (v4)
font pango:IPAGothic 9
bar {
    position bottom
    tray_output primary
    status_command true
}
CONFIG
    HOME=$work i3 -c "$work/config" --replace >"$log" 2>&1 &
    ;;
xfwm4)
    need xfwm4 xfwm4
    HOME=$work xfwm4 --replace --compositor=off --sm-client-disable >"$log" 2>&1 &
    ;;
*)
    fail "unknown window manager $wm"
    ;;
esac
pid=$!
for _ in $(seq 400); do
    name=$(wm_name || true)
    case "$name" in i3 | Xfwm4) break ;; esac
    kill -0 "$pid" 2>/dev/null || fail "$wm ended at start"
    sleep 0.05
done
case "$(wm_name || true)" in i3 | Xfwm4) ;; *) fail "$wm did not take the display" ;; esac
if [ "$wm" = i3 ]; then
    # The bar is a dock: it is up once a window reserves the bottom edge.
    for _ in $(seq 400); do
        xwininfo -root -tree | grep -q '"i3bar for output' && break
        sleep 0.05
    done
fi
export FERNO_OTHER_WM=$wm
run_test "$@"
