#!/usr/bin/env bash
# On a real X display with a window manager and a tray host: minimising ferno puts its icon in
# the tray and hides the window; a click on the icon brings the window back where it was.
# Usage (on a display of its own): tray-on-screen.sh FERNO [SCREENSHOT_DIR]
set -euo pipefail
ferno=$1
shots=${2:-}
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# A command that fails unexpectedly names itself, so no run ends without a reason.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
fail() {
    echo "FAIL: $*" >&2
    xwininfo -root -tree | grep -E 'ferno|trayer|panel' >&2 || true
    cat "$work/ferno.log" >&2 || true
    exit 1
}

# Waits up to 10 s for a condition, given as shell text so that it is evaluated anew each time.
wait_until() {
    for _ in $(seq 200); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.05; done
    return 1
}
map_state() { xwininfo -id "$1" | sed -n 's/.*Map State: //p'; }
position() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width/ {w=$NF} /Height/ {h=$NF} END {print x, y, w, h}'; }
# The first ferno window among the children of trayer's panel (they are indented deeper).
tray_icon() {
    xwininfo -root -tree | awk '
        { indent = match($0, /[^ ]/) }
        /"panel": \("panel" "trayer"\)/ { panel = indent; next }
        panel && indent <= panel { panel = 0 }
        panel && !found && /\("ferno" "Ferno"\)/ { found = $1 }
        END { if (found) print found }'
}
# A menu of ferno's is on screen: an unmanaged window of its own, narrower than the log popup.
menu_shown() {
    local w
    for w in $(xwininfo -root -children | awk '$1 ~ /^0x/ && /"ferno"/ {print $1}'); do
        xwininfo -id "$w" | grep -q "Override Redirect State: yes" || continue
        read -r _ _ width _ <<<"$(position "$w")"
        [ "$(map_state "$w")" = IsViewable ] && [ "$width" -lt 300 ] && return 0
    done
    return 1
}
shot() { [ -n "$shots" ] && import -window root "$shots/tray-$1.png" || true; }

# A panel that reserves its edge, as desktop panels do: the log popup, which stays above every
# window, keeps clear of it, so a click on the icon reaches the icon while a line shows.
start_trayer() {
    trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 \
        --SetDockType true --SetPartialStrut true \
        --transparent false --tint 0x808080 >/dev/null 2>&1 &
    trayer_pid=$!
    pids+=("$trayer_pid")
    wait_until 'xwininfo -name panel'
}
start_trayer

# Started as on a machine without a login session's runtime directory.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
env -u XDG_RUNTIME_DIR "$ferno" >"$work/ferno.log" 2>&1 &
pids+=($!)
wait_until 'xdotool search --name "Quillet - Ferno"' || fail "the main window did not appear"
main=$(xdotool search --name "Quillet - Ferno" | sed -n 1p)
wait_until 'test "$(map_state "$main")" = IsViewable' || fail "the main window is not shown"
xdotool windowmove --sync "$main" 200 150 || true
sleep 0.3
before=$(position "$main")
[ -z "$(tray_icon)" ] || fail "a tray icon shows before minimising"

xdotool windowminimize "$main"
wait_until 'test "$(map_state "$main")" = IsUnMapped' || fail "minimising did not hide the window"
wait_until 'test -n "$(tray_icon)"' || fail "minimising put no icon in the tray"
icon=$(tray_icon)
wait_until 'test "$(map_state "$icon")" = IsViewable' || fail "the tray icon is not shown"
sleep 0.3
[ "$(xwininfo -root -tree | grep -c '("ferno" "Ferno")  2[0-9]x2[0-9]+')" -le 1 ] || fail "more than one tray icon"
shot tray

# Clicks the middle of the tray icon with the button, once the panel shows it at its place.
click_tray_icon() {
    local geometry=""
    wait_until 'geometry=$(position "$(tray_icon)") && [ "${geometry##* }" -gt 8 ]' ||
        fail "the tray icon has no place in the panel"
    read -r ix iy iw ih <<<"$geometry"
    xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click "$1"
}
click_tray_icon 1
wait_until 'test "$(map_state "$main")" = IsViewable' || fail "a click on the icon did not bring the window back"
wait_until 'test -z "$(tray_icon)"' || fail "the tray icon stayed after the window came back"
sleep 0.3
after=$(position "$main")
[ "$before" = "$after" ] || fail "the window came back at $after instead of $before"

# Once more, with the right button.
xdotool windowminimize "$main"
wait_until 'test -n "$(tray_icon)"' || fail "the second minimise put no icon in the tray"
icon=$(tray_icon)
wait_until 'test "$(map_state "$icon")" = IsViewable' || fail "the second tray icon is not shown"
sleep 0.3
# A right click opens the icon's own menu; its first entry brings the window back.
click_tray_icon 3
wait_until menu_shown || fail "a right click opened no menu"
sleep 0.3
[ "$(map_state "$main")" = IsUnMapped ] || fail "a right click brought the window back instead of the menu"
shot tray-menu
xdotool key Down Return
wait_until 'test "$(map_state "$main")" = IsViewable' || fail "the tray menu's first entry did not bring the window back"

# The window menu from the window's background, then the About box from it.
read -r mx my mw mh <<<"$(position "$main")"
xdotool mousemove $((mx + 20)) $((my + mh - 12)) click 3
sleep 0.5
shot menu
xdotool key Up Return
wait_until 'xdotool search --name "バージョン情報"' || fail "the window menu's last entry did not open the About box"
sleep 0.3
shot about
xdotool key Escape
wait_until 'test -z "$(xdotool search --name "バージョン情報" 2>/dev/null)"' || fail "Esc did not close the About box"

# Minimised while the About box is open: the tray icon brings back both, the box above.
read -r mx my mw mh <<<"$(position "$main")"
xdotool mousemove $((mx + 20)) $((my + mh - 12)) click 3
sleep 0.5
xdotool key Up Return
wait_until 'xdotool search --name "バージョン情報"' || fail "the window menu did not open the About box again"
about=$(xdotool search --name "バージョン情報" | sed -n 1p)
# Minimised as a user would, once the box shows: the program asks for a new window's activation
# when it is mapped, and openbox answers that request by restoring an iconified dialog with its
# owner.
wait_until 'test "$(map_state "$about")" = IsViewable' || fail "the About box did not show"
xdotool windowminimize "$main"
wait_until 'test "$(map_state "$main")" = IsUnMapped' || fail "minimising with the About box open did not hide the window"
wait_until 'test -n "$(tray_icon)"' || fail "minimising with the About box open put no icon in the tray"
sleep 0.3
shot tray-with-dialog
click_tray_icon 1
wait_until 'test "$(map_state "$main")" = IsViewable' || fail "the icon did not bring the window back while the About box is open"
wait_until 'test "$(map_state "$about")" = IsViewable' || fail "the About box did not come back with the window"
sleep 0.3
shot restored-with-dialog
xdotool key Escape
wait_until 'test -z "$(xdotool search --name "バージョン情報" 2>/dev/null)"' || fail "Esc did not close the About box"

# The tray host goes away while the window is in the tray: the window comes back at its place.
xdotool windowmove --sync "$main" 200 150 || true
sleep 0.3
before=$(position "$main")
xdotool windowminimize "$main"
wait_until 'test -n "$(tray_icon)"' || fail "minimising put no icon in the tray before the host restart"
wait_until 'test "$(map_state "$main")" = IsUnMapped' || fail "minimising did not hide the window before the host restart"
kill "$trayer_pid"
wait_until 'test "$(map_state "$main")" = IsViewable' || fail "the window stayed hidden after the tray host went away"
sleep 0.3
after=$(position "$main")
[ "$before" = "$after" ] || fail "the window came back at $after instead of $before after the host went"
shot host-gone
# The host is back: the next minimise uses it.
start_trayer
xdotool windowminimize "$main"
wait_until 'test -n "$(tray_icon)"' || fail "the new tray host got no icon"
wait_until 'test "$(map_state "$main")" = IsUnMapped' || fail "minimising did not hide the window into the new tray"
click_tray_icon 1
wait_until 'test "$(map_state "$main")" = IsViewable' || fail "the new tray's icon did not bring the window back"

! grep -q 'XDG_RUNTIME_DIR' "$work/ferno.log" || fail "a runtime-directory warning was printed"
echo "tray, window menu and About box behave"
echo "1 passed, 0 failed"
