#!/usr/bin/env bash
# Installs what is missing, builds Ferno with its tests and runs the whole suite; then the checked
# builds: the suite again under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer,
# every fuzz target for a bounded time, clang-tidy, clang-format and the layer table's includes.
# Any finding fails the run.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
ferno_install_packages "${FERNO_BUILD_PACKAGES[@]}" "${FERNO_TEST_PACKAGES[@]}"
ferno_configure "$FERNO_ROOT/build"
cmake --build "$FERNO_ROOT/build"
cd "$FERNO_ROOT/build"
ctest --output-on-failure -j "$(nproc)"

# Sanitizers: the logic alone with clang, then the dialogs' tests too, so that the whole suite
# (offscreen and on its own display) has run under them. Every report ends its test.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$FERNO_ROOT/tools/lsan-suppressions.txt
CC=clang CXX=clang++ ferno_configure "$FERNO_ROOT/build-asan" -DFERNO_BUILD_UI=OFF \
    -DFERNO_SANITIZE="address;undefined"
cmake --build "$FERNO_ROOT/build-asan"
cd "$FERNO_ROOT/build-asan"
ctest --output-on-failure -j "$(nproc)"
logic_tests=$(ctest -N | sed -n 's/^ *Test *#[0-9]*: //p' | paste -sd '|')
CC=clang CXX=clang++ ferno_configure "$FERNO_ROOT/build-asan-ui" -DFERNO_SANITIZE="address;undefined"
cmake --build "$FERNO_ROOT/build-asan-ui"
cd "$FERNO_ROOT/build-asan-ui"
# Under native sway, Qt's Wayland platform plugin leaves the proxies of the globals it bound
# (allocated in libwayland-client, some from the plugin unloaded at exit) at the end of the
# process; the gcc suite runs that test, the checked build leaves it out.
ctest --output-on-failure -j "$(nproc)" -E "^($logic_tests|StatusNotifierTraySwayTest)\$"
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

# Each fuzz target for 25 s on a core of its own; `bash fuzz/run.sh 600` runs them longer.
bash "$FERNO_ROOT/fuzz/run.sh" 25

# clang-tidy reads the clang builds' compile commands: the program with its tests, and the fuzz
# targets.
bash "$FERNO_ROOT/tools/check-tidy.sh" "$FERNO_ROOT/build-asan-ui" "$FERNO_ROOT/build-fuzz"
bash "$FERNO_ROOT/tools/check-format.sh"
bash "$FERNO_ROOT/tools/check-layers.sh"
