#!/usr/bin/env bash
# Runs one QtTest executable for ctest and ends as it ends, except for a clean run in which every
# row was skipped (a server that cannot start off CI, a tool that is missing): that one ends with
# 77, which ctest reports as skipped instead of passed. QtTest itself exits 0 for a skip.
# Usage: run-qtest.sh TEST [ARGUMENT...]
set -uo pipefail
readonly SKIPPED=77
out=$(mktemp "${TMPDIR:-/tmp}/ferno-qtest.XXXXXX")
trap 'rm -f "$out"' EXIT
"$@" 2>&1 | tee "$out"
status=${PIPESTATUS[0]}
# QtTest counts its initTestCase and cleanupTestCase as passed: up to two passes with no failure
# and a skip means no row of the test's own ran to its end. A failure, a crash or a sanitizer's
# report at exit keeps its non-zero status.
if [ "$status" -eq 0 ] && grep -qE '^Totals: [0-2] passed, 0 failed, [1-9][0-9]* skipped' "$out"; then
    exit "$SKIPPED"
fi
# A test killed by a signal is killed by it again, so that ctest names the signal.
if [ "$status" -gt 128 ]; then
    rm -f "$out"
    trap - EXIT "$((status - 128))"
    ulimit -c 0
    kill -s "$((status - 128))" $$
fi
exit "$status"
