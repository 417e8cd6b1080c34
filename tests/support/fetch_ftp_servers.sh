#!/usr/bin/env bash
# Unpacks Debian's vsftpd, ProFTPD (with mod_tls) and Pure-FTPd into DIR/root, for the tests that
# run them. The packages conflict with each other (each provides ftp-server), so they are never
# installed: apt-get download fetches them, dpkg-deb -x unpacks them, and no service is started.
# Their libraries come installed from tools/setup.sh. Kept between runs, for the release they
# were unpacked on: a folder from another release (a copied tree, an upgraded machine) is
# unpacked again, since its servers link that release's libraries. Safe to run side by side.
# Prints "OK" and exits 0 once DIR/root holds all three servers.
set -euo pipefail

dir=${1:?usage: fetch_ftp_servers.sh DIR}
packages=(vsftpd proftpd-core proftpd-mod-crypto pure-ftpd)
wanted=(usr/sbin/vsftpd usr/sbin/proftpd usr/lib/proftpd/mod_tls.so usr/sbin/pure-ftpd
    usr/bin/pure-pw)

release=$(. /etc/os-release && echo "${ID:-debian} ${VERSION_ID:-${VERSION_CODENAME:-unknown}}")

complete() {
    local file
    for file in "${wanted[@]}"; do
        [ -x "$dir/root/$file" ] || [ -f "$dir/root/$file" ] || return 1
    done
    [ "$(cat "$dir/root/.release" 2>/dev/null)" = "$release" ]
}

mkdir -p "$dir"
exec 9>"$dir/.lock"
flock -w 600 9
if complete; then
    echo OK
    exit 0
fi

debs="$dir/debs"
rm -rf "$debs" "$dir/root.new"
mkdir -p "$debs"
# apt's download sandbox user cannot write into a folder of root's; the folder is ours anyway.
download() { (cd "$debs" && apt-get download -o APT::Sandbox::User=root "${packages[@]}"); }
if ! download >"$dir/download.log" 2>&1; then
    # A package list older than the mirror names versions it no longer has.
    if [ "$(id -u)" -eq 0 ]; then
        apt-get update >>"$dir/download.log" 2>&1 || true
    fi
    if ! download >>"$dir/download.log" 2>&1; then
        cat "$dir/download.log" >&2
        exit 1
    fi
fi
mkdir -p "$dir/root.new"
for deb in "$debs"/*.deb; do
    dpkg-deb -x "$deb" "$dir/root.new"
done
echo "$release" >"$dir/root.new/.release"
rm -rf "$dir/root"
mv "$dir/root.new" "$dir/root"
complete || {
    echo "the unpacked packages lack a server" >&2
    exit 1
}
echo OK
