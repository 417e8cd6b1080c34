#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Ferno need.
# Sourced by run.sh and test.sh; safe to run again (only missing packages are installed).
set -euo pipefail

FERNO_BUILD_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev libcurl4-openssl-dev libssl-dev libsodium-dev libcanberra-dev
    fonts-ipafont-gothic sound-theme-freedesktop qt6-translations-l10n
)
FERNO_TEST_PACKAGES=(
    python3 python3-pyftpdlib python3-openssl python3-cryptography curl inotify-tools
    xvfb xauth x11-utils openbox trayer xdotool imagemagick
    desktop-file-utils appstream dpkg-dev
    python3-nacl
    # SFTP tests: OpenSSH's sshd on loopback, ssh-agent, ssh-keygen and sftp.
    openssh-server openssh-client
    # The checked builds: sanitizers and libFuzzer, clang-tidy and clang-format.
    clang libclang-rt-14-dev clang-tidy clang-format
)
# What tools/try-it.sh needs beside the build: its FTP server and its profile writer.
FERNO_TRY_PACKAGES=(python3 python3-pyftpdlib python3-nacl)

ferno_missing_packages() {
    local pkg missing=()
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    printf '%s\n' "${missing[@]}"
}

# ferno_install_packages PKG...: installs what is missing, or tells a non-root user the line to run.
ferno_install_packages() {
    local missing
    mapfile -t missing < <(ferno_missing_packages "$@" | sed '/^$/d')
    [ "${#missing[@]}" -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Ferno needs these Debian packages. Install them, then run this command again:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
        apt-get update
        apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

ferno_configure() {
    local build_dir=$1
    shift
    cmake -S "$FERNO_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

FERNO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
