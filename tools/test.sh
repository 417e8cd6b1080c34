#!/usr/bin/env bash
# Installs what is missing, builds Ferno with its tests and runs the whole suite.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
ferno_install_packages "${FERNO_BUILD_PACKAGES[@]}" "${FERNO_TEST_PACKAGES[@]}"
ferno_configure "$FERNO_ROOT/build"
cmake --build "$FERNO_ROOT/build"
cd "$FERNO_ROOT/build"
ctest --output-on-failure -j "$(nproc)"
