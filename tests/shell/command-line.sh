#!/usr/bin/env bash
# The program's command line: --version and --help print and end with 0, anything else is
# refused, and without a display it says so in one line and ends with 1, never with Qt's abort.
# Usage: command-line.sh FERNO VERSION
set -uo pipefail
ferno=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Runs the program without any display, whatever the caller's session has.
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" >"$work/out" 2>"$work/err"; }

run "$ferno" --version
status=$?
[ "$status" = 0 ] || fail "--version ended with $status"
grep -qx "ferno $version" "$work/out" || fail "--version printed: $(cat "$work/out")"

run "$ferno" --help
status=$?
[ "$status" = 0 ] || fail "--help ended with $status"
grep -q -- '--version' "$work/out" || fail "--help names no --version: $(cat "$work/out")"

run "$ferno" --no-such-option
status=$?
[ "$status" = 1 ] || fail "an unknown option ended with $status"
[ "$(wc -l <"$work/err")" = 1 ] || fail "an unknown option printed: $(cat "$work/err")"

run "$ferno"
status=$?
[ "$status" = 1 ] || fail "without a display it ended with $status"
[ "$(wc -l <"$work/err")" = 1 ] || fail "without a display it printed: $(cat "$work/err")"
grep -q 'no display' "$work/err" || fail "without a display it said: $(cat "$work/err")"

# A display that is named but does not answer is no display either.
run env DISPLAY=:54321 "$ferno"
status=$?
[ "$status" = 1 ] || fail "with a display that does not answer it ended with $status"
grep -q 'no display' "$work/err" || fail "with a dead display it said: $(cat "$work/err")"

[ "$failures" = 0 ] || exit 1
echo "the command line behaves"
