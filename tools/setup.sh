#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Ferno need.
# Sourced by run.sh and test.sh; safe to run again (only missing packages are installed).
# Root and the line printed for any other user install the same packages the same way: without
# Recommends, so that a package named here is the only way a tool gets onto the machine.
set -euo pipefail

FERNO_BUILD_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev libcurl4-openssl-dev libssl-dev libsodium-dev libcanberra-dev libasound2-dev
    fonts-ipafont-gothic sound-theme-freedesktop qt6-translations-l10n
    libxcb1-dev
    # The system's trust store, which every ftpes:// and ftps:// connection checks against.
    ca-certificates
)
FERNO_TEST_PACKAGES=(
    python3 python3-pyftpdlib python3-openssl python3-cryptography curl inotify-tools
    xvfb xauth x11-utils openbox trayer xdotool imagemagick
    # A second window manager for the title-bar check, one that follows the Motif hints.
    fluxbox
    # The popup, focus and tray checks under i3 (with its bar), xfwm4 and headless sway as well.
    i3-wm xfwm4 sway
    desktop-file-utils appstream dpkg-dev
    # cpack -G DEB reads the executable's type with file(1).
    file
    python3-nacl
    # The settings fault tests: a second user (useradd), run through setpriv, and mounts.
    passwd util-linux mount
    # The accessibility check: a private D-Bus session, the AT-SPI registry and its Python client.
    dbus-daemon at-spi2-core python3-pyatspi
    # Tray hosts and Wayland: a StatusNotifierItem watcher on a private session bus, and weston
    # with XWayland and Qt's Wayland plugin, as a Wayland desktop has them.
    dbus-daemon haskell-status-notifier-item-utils weston xwayland qt6-wayland
    # The libraries of vsftpd, ProFTPD (with mod_tls) and Pure-FTPd, which the real-server tests
    # unpack with apt-get download and dpkg-deb (the servers themselves conflict as packages),
    # and the tools that make their users.
    libcap2 libpam0g libpam-modules libwrap0 libhiredis0.14 libmemcached11 libmemcachedutil2
    libpcre2-posix3 libpcre2-8-0 libsodium23 libacl1 libidn2-0 libcrypt1 libssl3 zlib1g
    libncursesw6 libtinfo6 passwd util-linux
    # SFTP tests: OpenSSH's sshd on loopback, ssh-agent, ssh-keygen and sftp.
    openssh-server openssh-client
    # The checked builds: sanitizers and libFuzzer, clang-tidy and clang-format.
    clang libclang-rt-14-dev clang-tidy clang-format
)
# What tools/try-it.sh needs beside the build: its FTP server and its profile writer.
FERNO_TRY_PACKAGES=(python3 python3-pyftpdlib python3-nacl)
# What tools/fresh-check.sh needs: a fresh Debian root, and a display it drives from outside it.
FERNO_DEV_PACKAGES=(debootstrap xvfb x11-utils xdotool openbox imagemagick)

FERNO_APT_OPTIONS=(-y --no-install-recommends -o DPkg::Lock::Timeout=600)

ferno_missing_packages() {
    local pkg missing=()
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    printf '%s\n' "${missing[@]}"
}

# The line a user who is not root runs to install PKG...: through sudo where it is installed,
# else through su, which every Debian has (a minimal one, or one installed with a root password,
# has no sudo).
ferno_install_line() {
    local command="apt-get update && apt-get install ${FERNO_APT_OPTIONS[*]} $*"
    if command -v sudo >/dev/null 2>&1; then
        echo "sudo sh -c '$command'"
    else
        echo "su -c '$command'"
    fi
}

# ferno_install_packages PKG...: installs what is missing, or tells a non-root user the line to run.
ferno_install_packages() {
    local missing
    mapfile -t missing < <(ferno_missing_packages "$@" | sed '/^$/d')
    [ "${#missing[@]}" -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Ferno needs these Debian packages. Install them, then run this command again:" >&2
        echo "  $(ferno_install_line "${missing[@]}")" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    if ! apt-get install "${FERNO_APT_OPTIONS[@]}" "${missing[@]}"; then
        apt-get update
        apt-get install "${FERNO_APT_OPTIONS[@]}" "${missing[@]}"
    fi
}

ferno_configure() {
    local build_dir=$1
    shift
    cmake -S "$FERNO_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

FERNO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
