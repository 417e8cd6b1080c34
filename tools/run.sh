#!/usr/bin/env bash
# Installs what is missing, builds Ferno and launches it.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
ferno_install_packages "${FERNO_BUILD_PACKAGES[@]}"
ferno_configure "$FERNO_ROOT/build"
cmake --build "$FERNO_ROOT/build" --target ferno
exec "$FERNO_ROOT/build/ferno"
