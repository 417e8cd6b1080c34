#!/usr/bin/env bash
# Installs what is missing, builds Ferno and launches it.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
# Its install line covers tools/try-it.sh as well, so that trying it out after a first run
# needs no second line.
ferno_install_packages "${FERNO_BUILD_PACKAGES[@]}" "${FERNO_TRY_PACKAGES[@]}"
ferno_configure "$FERNO_ROOT/build"
cmake --build "$FERNO_ROOT/build" --target ferno
exec "$FERNO_ROOT/build/ferno"
