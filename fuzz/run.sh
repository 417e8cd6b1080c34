#!/usr/bin/env bash
# Builds the fuzz targets and runs them, one per core at a time, each for the same time; fails on
# any fault.
# Usage: bash fuzz/run.sh [SECONDS [TARGET...]]   (default 600 s, every target)
# The corpus each run grows is kept in build-fuzz/fuzz-corpus/<target> for the next run; inputs
# that broke something go to build-fuzz/fuzz-artifacts/<target>/ and are named in the report.
set -euo pipefail
source "$(dirname "$0")/../tools/setup.sh"

seconds=${1:-600}
shift || true
build=${FERNO_FUZZ_BUILD:-$FERNO_ROOT/build-fuzz}
fuzz_dir=$FERNO_ROOT/fuzz
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
    # Every target there is: each is one NAME.cpp in fuzz/ with NAME ending in Fuzz.
    for source in "$fuzz_dir"/*Fuzz.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
fi

mkdir -p "$build"
CC=clang CXX=clang++ ferno_configure "$build" -DFERNO_BUILD_UI=OFF -DFERNO_BUILD_TESTS=OFF \
    -DFERNO_BUILD_FUZZ=ON -DFERNO_SANITIZE="address;undefined" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" --target "${targets[@]}"

# The longest input each target reads: enough for several reply lines past the 4096-byte bound,
# a settings file of many profiles, a log of several 1024-byte cuts.
max_len() {
    case $1 in
    FtpReplyFuzz | HostProfileStoreFuzz | LogTextFuzz | SshDiagnosticsFuzz) echo 16384 ;;
    *) echo 4096 ;;
    esac
}

# The store and the key write small files at every input; in memory that is several times
# faster. A target that stops on a fault leaves its files behind, so all go below one directory.
scratch_parent=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_parent=/dev/shm
TMPDIR=$(mktemp -d "$scratch_parent/ferno-fuzz.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# As many targets run at once as there are cores, so that each gets a whole core for its time
# on any machine; with fewer cores the run takes longer, never less thorough.
jobs=${FERNO_FUZZ_JOBS:-$(nproc)}
start_target() {
    local target=$1 corpus=$build/fuzz-corpus/$1 artifacts=$build/fuzz-artifacts/$1 options
    mkdir -p "$corpus" "$artifacts"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$target")"
             -print_final_stats=1 -artifact_prefix="$artifacts/")
    [ -f "$fuzz_dir/$target.dict" ] && options+=(-dict="$fuzz_dir/$target.dict")
    "$build/fuzz/$target" "${options[@]}" "$corpus" "$fuzz_dir/corpus/$target" \
        >"$build/fuzz-$target.log" 2>&1 &
    pids+=($!)
}

report_target() {
    local target=$1 status=$2 log=$build/fuzz-$1.log runs corpus_size
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    corpus_size=$(find "$build/fuzz-corpus/$target" -type f | wc -l)
    if [ "$status" -eq 0 ]; then
        printf '%-22s %12s runs in %s s, corpus %s, no fault\n' "$target" "${runs:-?}" "$seconds" "$corpus_size"
    else
        failed=1
        printf '%-22s FAULT (exit %s) after %s runs; log %s\n' "$target" "$status" "${runs:-?}" "$log"
        grep -E 'property broken|ERROR: |SUMMARY|Test unit written' "$log" | head -n 8 | sed 's/^/    /'
    fi
}

failed=0
for ((first = 0; first < ${#targets[@]}; first += jobs)); do
    batch=("${targets[@]:first:jobs}")
    pids=()
    for target in "${batch[@]}"; do
        start_target "$target"
    done
    for i in "${!batch[@]}"; do
        status=0
        wait "${pids[$i]}" || status=$?
        report_target "${batch[$i]}" "$status"
    done
done
exit "$failed"
