#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Ferno need.
# Sourced by run.sh and test.sh; safe to run again (only missing packages are installed).
# Root and the line printed for any other user install the same packages the same way: without
# Recommends, so that a package named here is the only way a tool gets onto the machine.
set -euo pipefail

FERNO_BUILD_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev libcurl4-openssl-dev libssl-dev libsodium-dev libcanberra-dev libasound2-dev
    # Qt's Gui package looks for xkbcommon's headers (its keyboard layer links the library) and
    # says "Could NOT find XKB" when they are missing.
    libxkbcommon-dev
    fonts-ipafont-gothic sound-theme-freedesktop qt6-translations-l10n
    libxcb1-dev
    # dpkg-buildflags: the build takes Debian's hardening flags from it.
    dpkg-dev
    # The system's trust store, which every ftpes:// and ftps:// connection checks against.
    ca-certificates
    openssh-client # sftp:// runs OpenSSH's own ssh
)
FERNO_TEST_PACKAGES=(
    python3 python3-pyftpdlib python3-openssl python3-cryptography curl inotify-tools
    # bench/watch's mirror peer.
    lftp
    xvfb xauth x11-utils openbox trayer xdotool imagemagick
    # A second window manager for the title-bar check, one that follows the Motif hints.
    fluxbox
    # The popup, focus and tray checks under i3 (with its bar), xfwm4 and headless sway as well.
    i3-wm xfwm4 sway
    desktop-file-utils appstream
    # cpack -G DEB reads the executable's type with file(1).
    file
    python3-nacl
    # The settings fault tests: a second user (useradd), run through setpriv, and mounts.
    passwd util-linux mount
    # The accessibility checks: a private D-Bus session, the AT-SPI registry and its Python
    # client, and Orca, whose debug output says what it speaks.
    dbus-daemon at-spi2-core python3-pyatspi orca
    # Tray hosts and Wayland: a StatusNotifierItem watcher on a private session bus, and weston
    # with XWayland and Qt's Wayland plugin, as a Wayland desktop has them.
    haskell-status-notifier-item-utils weston xwayland qt6-wayland
    # The libraries of vsftpd, ProFTPD (with mod_tls) and Pure-FTPd, which the real-server tests
    # unpack with apt-get download and dpkg-deb (the servers themselves conflict as packages),
    # and the tools that make their users. Each library is named by its -dev package, which
    # pulls the library package of the release it is on (libhiredis0.14 on Debian 12,
    # libhiredis1.1.0 on 13; libssl3 or libssl3t64).
    libcap-dev libpam0g-dev libpam-modules libwrap0-dev libhiredis-dev libmemcached-dev
    libpcre2-dev libacl1-dev libidn2-dev libcrypt-dev libssl-dev libsodium-dev zlib1g-dev
    libncurses-dev passwd util-linux
    # SFTP tests: OpenSSH's sshd on loopback, ssh-agent, ssh-keygen and sftp.
    openssh-server openssh-client
    # The checked builds: sanitizers and libFuzzer (clang's runtime), the symbolizer that names
    # the frames of their reports (and so lets the leak suppressions match), clang-tidy and
    # clang-format; each the release's default version.
    clang libclang-rt-dev llvm clang-tidy clang-format
    # The package check.
    lintian
)
# What tools/try-it.sh needs beside the build: its FTP server and its profile writer.
FERNO_TRY_PACKAGES=(python3 python3-pyftpdlib python3-nacl)
# What tools/fresh-check.sh needs: a fresh Debian root, and a display it drives from outside it.
FERNO_DEV_PACKAGES=(debootstrap xvfb x11-utils xdotool openbox imagemagick)

FERNO_APT_OPTIONS=(-y --no-install-recommends -o DPkg::Lock::Timeout=600)

# The names the installed packages answer to: their own and the ones they provide (on Debian 13
# libssl3t64 provides libssl3, a name dpkg-query -W never reports as installed).
ferno_installed_names() {
    dpkg-query -W -f='${Status}\t${Package}, ${Provides}\n' 2>/dev/null |
        sed -n 's/^install ok installed\t//p' | sed 's/ *([^)]*)//g; s/, */\n/g'
}

# ferno_missing_packages PKG...: those of PKG... not installed, each once, in their order.
ferno_missing_packages() {
    local pkg name
    local -A known=()
    while read -r name; do
        [ -n "$name" ] && known[$name]=1
    done < <(ferno_installed_names)
    for pkg in "$@"; do
        [ -n "${known[$pkg]:-}" ] && continue
        known[$pkg]=1
        echo "$pkg"
    done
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
