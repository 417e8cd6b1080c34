# Sourced by the scripts that run a test inside a desktop session of their own (other-wm.sh,
# sway-session.sh, weston-session.sh): a folder for the run, the session's process and log, and
# the way each ends. The session's process id goes in $pid once it is started, its output in
# $log.
work=$(mktemp -d)
log=$work/session.log
pid=""
# A session can hang on its way out (weston with its XWayland and the test's clients going at
# once, fluxbox in its own signal handler); one still there two seconds after it was asked to end
# is killed, so the session never outlives its test.
stop_session() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || return 0
    (sleep 2 && kill -KILL "$pid") >/dev/null 2>&1 &
    local killer=$!
    wait "$pid" 2>/dev/null || true
    kill "$killer" 2>/dev/null || true
}
cleanup() {
    stop_session
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    cat "$log" >&2 2>/dev/null || true
    exit 1
}
# Missing packages fail under CI, which must have them; elsewhere the test is skipped (77).
need() {
    command -v "$1" >/dev/null && return 0
    [ "${CI:-}" = true ] && fail "$1 is not installed (tools/setup.sh installs $2)"
    echo "SKIP: $1 is not installed (tools/setup.sh installs $2)" >&2
    exit 77
}
# Runs the test; when it fails, the session's log follows its output, since a test that lost its
# display cannot say why the session went.
run_test() {
    local rc=0
    "$@" || rc=$?
    if [ "$rc" -ne 0 ] && [ "$rc" -ne 77 ]; then
        echo "The session's log (its process $(kill -0 "$pid" 2>/dev/null && echo "still runs" ||
            echo "has ended")):" >&2
        cat "$log" >&2 2>/dev/null || true
    fi
    return "$rc"
}
