#!/usr/bin/env bash
# Runs ferno under Xvfb with openbox (tools/xvfb-run.sh), chooses a file through the real file
# dialog and starts watching with the keyboard, then writes a PNG of the screen (main window and
# log popup).
# Usage: tools/screenshot.sh [OUTPUT.png] [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/screenshot.png}
build=${2:-$root/build}
# Everything below runs on a display of its own.
if [ "${FERNO_XVFB_DISPLAY:-}" != "${DISPLAY:-none}" ]; then
    exec "$root/tools/xvfb-run.sh" "$0" "$out" "$build"
fi
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site" "$work/config" "$work/data"
printf '<h1>Ferno</h1>\n' >"$work/site/index.html"
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
"$build/ferno" >/dev/null 2>&1 &
pids+=($!)

wait_for_window() {
    for _ in $(seq 100); do
        xdotool search --name "$1" 2>/dev/null | head -1 && return 0
        sleep 0.1
    done
    echo "window '$1' did not appear" >&2
    return 1
}
main=$(wait_for_window "Quillet - Ferno")
xdotool windowactivate --sync "$main" 2>/dev/null || true
sleep 0.3
# Alt+B opens the file dialog; its file name box takes a full path.
xdotool key --clearmodifiers alt+b
sleep 1
xdotool type --delay 5 "$work/site/index.html"
xdotool key Return
sleep 0.5
# Alt+S moves to the server box through its label's access key.
xdotool key --clearmodifiers alt+s
xdotool type --delay 5 "ftp.example.jp"
xdotool key --clearmodifiers alt+u
xdotool type --delay 5 "hanako"
xdotool key --clearmodifiers alt+t
xdotool type --delay 5 "htdocs"
xdotool key --clearmodifiers alt+r
sleep 0.8
import -window root "$out"
echo "$out"
