#!/usr/bin/env bash
# Checks what `cmake --install` and `cpack -G DEB` make of a build: every file in its place with
# its mode, a valid desktop entry and metainfo, a window class that matches the entry, and a
# package whose dependencies cover every library the program links and a Japanese font, that
# lintian passes without an error or a warning.
# Usage: check-package.sh BUILD_DIR VERSION APP_ID XVFB_RUN
# Writes only below a temporary directory of its own, so it can run beside other tests.
set -euo pipefail

build=$1
version=$2
app_id=$3
xvfb_run=$4

# A DESTDIR left in the environment would send the install somewhere else.
unset DESTDIR
work=$(mktemp -d "${TMPDIR:-/tmp}/ferno-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
need() {
    command -v "$1" >/dev/null || { echo "FAIL: $1 is missing; install $2" >&2; exit 1; }
}
need desktop-file-validate desktop-file-utils
need appstreamcli appstream
need dpkg-shlibdeps dpkg-dev
# cpack -G DEB reads the executable's type with it.
need file file
need readelf binutils
need python3 python3
need xdotool xdotool
need xprop x11-utils
need lintian lintian
need gzip gzip
[ -x "$build/ferno" ] || { echo "FAIL: $build/ferno is not built" >&2; exit 1; }

# Paths below the prefix, and the mode each must have.
expected_files() {
    cat <<EOF
bin/ferno 755
libexec/ferno/ferno-askpass 755
share/applications/$app_id.desktop 644
share/doc/ferno/changelog.gz 644
share/doc/ferno/copyright 644
share/icons/hicolor/128x128/apps/$app_id.png 644
share/icons/hicolor/16x16/apps/$app_id.png 644
share/icons/hicolor/32x32/apps/$app_id.png 644
share/icons/hicolor/48x48/apps/$app_id.png 644
share/icons/hicolor/scalable/apps/$app_id.svg 644
share/man/man1/ferno.1.gz 644
share/metainfo/$app_id.metainfo.xml 644
EOF
}

# check_tree ROOT: ROOT/usr holds exactly the expected files and nothing else.
check_tree() {
    local root=$1 prefix=$1/usr path mode actual
    actual=$(cd "$prefix" && find . -mindepth 1 ! -type d -printf '%P %m\n' | sort)
    if [ "$actual" != "$(expected_files | sort)" ]; then
        fail "files below $prefix differ from the expected list:"
        diff <(expected_files | sort) <(echo "$actual") >&2 || true
    fi
    while read -r path mode; do
        # A missing file is reported above, by the list.
        [ -e "$prefix/$path" ] || continue
        [ "$(stat -c %a "$prefix/$(dirname "$path")")" = 755 ] ||
            fail "directory of $path is not mode 755"
    done < <(expected_files)
    check_icons "$prefix"
    check_desktop_entry "$prefix/share/applications/$app_id.desktop" "$prefix"
    check_metainfo "$root"
    check_docs "$prefix"
}

# The changelog's newest entry is this version, and the manual page names it.
check_docs() {
    local prefix=$1 changelog=$1/share/doc/ferno/changelog.gz man=$1/share/man/man1/ferno.1.gz
    if [ -f "$changelog" ]; then
        gzip -dc "$changelog" | head -n1 | grep -q "^ferno ($version) " ||
            fail "the changelog does not begin with ferno ($version)"
    fi
    if [ -f "$man" ]; then
        gzip -dc "$man" | grep -q "^\.TH FERNO 1 .*\"Ferno $version\"" ||
            fail "the manual page does not name version $version"
    fi
}

# Each PNG must be drawn at the size of the folder it is installed in.
check_icons() {
    local prefix=$1 size found png svg=$1/share/icons/hicolor/scalable/apps/$app_id.svg
    for size in 16 32 48 128; do
        png=$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png
        [ -f "$png" ] || continue
        found=$(python3 - "$png" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read(24)
print('%dx%d' % struct.unpack('>II', data[16:24]) if data[:8] == b'\x89PNG\r\n\x1a\n' else 'no PNG')
EOF
        ) || found="unreadable"
        [ "$found" = "${size}x${size}" ] || fail "icon for ${size}x${size} is $found"
    done
    [ -f "$svg" ] || return 0
    python3 -c 'import sys, xml.etree.ElementTree as T; sys.exit(T.parse(sys.argv[1]).getroot().tag != "{http://www.w3.org/2000/svg}svg")' \
        "$svg" || fail "scalable icon is not an SVG"
}

desktop_key() {
    sed -n "s/^$2=//p" "$1" | head -n1
}

check_desktop_entry() {
    local entry=$1 prefix=$2 key
    [ -f "$entry" ] || return 0
    desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
    # Exec names the program by its bare name, found on PATH wherever the prefix is.
    [ -x "$prefix/bin/$(desktop_key "$entry" Exec)" ] || fail "Exec is not the installed program"
    [ "$(desktop_key "$entry" Icon)" = "$app_id" ] || fail "Icon is not $app_id"
    [ "$(desktop_key "$entry" Name)" = Ferno ] || fail "Name is not Ferno"
    [ "$(desktop_key "$entry" Terminal)" = false ] || fail "Terminal is not false"
    [ "$(desktop_key "$entry" Categories)" = "Network;FileTransfer;" ] ||
        fail "Categories are not Network;FileTransfer;"
    for key in GenericName 'GenericName\[ja\]' Comment 'Comment\[ja\]' StartupWMClass; do
        [ -n "$(desktop_key "$entry" "$key")" ] || fail "desktop entry has no $key"
    done
}

check_metainfo() {
    local root=$1 metainfo=$1/usr/share/metainfo/$app_id.metainfo.xml facts
    [ -f "$metainfo" ] || return 0
    appstreamcli validate --no-net "$metainfo" >"$work/validate.log" 2>&1 ||
        { cat "$work/validate.log" >&2; fail "appstreamcli validate rejects the metainfo"; }
    # validate-tree also finds the entry the metainfo launches and its icon.
    appstreamcli validate-tree --no-net "$root" >"$work/validate-tree.log" 2>&1 ||
        { cat "$work/validate-tree.log" >&2; fail "appstreamcli validate-tree rejects $root"; }
    facts=$(python3 - "$metainfo" <<'EOF'
import sys, xml.etree.ElementTree as T
c = T.parse(sys.argv[1]).getroot()
release = c.find('releases/release')
print(c.findtext('id'), c.findtext('launchable'),
      release.get('version') if release is not None else '-',
      len(c.findall('screenshots/screenshot/image')))
EOF
    )
    [ "$facts" = "$app_id $app_id.desktop $version 1" ] ||
        fail "metainfo id, launchable, newest release or screenshot wrong: $facts"
}

# Starts the program on a display of its own and compares its window's class with the entry's
# StartupWMClass, which a dock uses to match the window to the menu entry.
check_window_class() {
    local program=$1 entry=$2
    mkdir -p "$work/home"
    HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data \
        XDG_CACHE_HOME=$work/home/cache \
        timeout 60 "$xvfb_run" bash -c '
            "$1" >"$2/ferno.log" 2>&1 &
            pid=$!
            for _ in $(seq 200); do
                window=$(xdotool search --all --onlyvisible --pid "$pid" --name Ferno 2>/dev/null | head -n1) &&
                    [ -n "$window" ] && break
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.05
            done
            [ -n "${window:-}" ] && xprop -id "$window" WM_CLASS
            kill "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
            true' check "$program" "$work" >"$work/wm_class" 2>&1 || true
    local wm_class want
    wm_class=$(sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p' "$work/wm_class")
    want=$(desktop_key "$entry" StartupWMClass)
    if [ -z "$wm_class" ]; then
        cat "$work/wm_class" "$work/ferno.log" >&2 2>/dev/null || true
        fail "$program showed no window"
    elif [ "$wm_class" != "$want" ]; then
        fail "window class is $wm_class, the desktop entry says $want"
    fi
}

check_package_fields() {
    local deb=$1 program=$2 field depends arch lib path package
    arch=$(dpkg --print-architecture)
    [ "$(dpkg-deb -f "$deb" Package)" = ferno ] || fail "package name is not ferno"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "package architecture is not $arch"
    for field in Maintainer Section Description; do
        [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "package has no $field"
    done
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    linked_libraries "$program" >"$work/linked"
    # The names only, one a line, alternatives included.
    dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed 's/(.*//; s/[[:space:]]//g' | sed '/^$/d' |
        sort -u >"$work/depends"
    grep -qx ca-certificates "$work/depends" || fail "Depends lacks ca-certificates"
    # A Japanese font, the one the dialogs name first or another one: labels without one are boxes.
    dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -q 'fonts-ipafont-gothic *|.*fonts-noto-cjk' ||
        fail "Depends lacks fonts-ipafont-gothic | fonts-noto-cjk | ..."
    # The libraries every build links; the loop below requires the package that ships each, by
    # the name this release gives it (libqt6core6 or libqt6core6t64, libcurl4 or libcurl4t64).
    for lib in libc.so.6 libstdc++.so.6 libQt6Core.so.6 libQt6Gui.so.6 libQt6Widgets.so.6 \
        libcurl.so.4 libcanberra.so.0; do
        grep -qx "$lib" "$work/needed" || fail "$program does not link $lib"
    done
    # Whatever the program links, the package that ships the library must be a dependency.
    while read -r lib path; do
        package=$(owner_of "$path")
        if [ -z "$package" ]; then
            fail "no installed package ships $lib ($path)"
        elif ! grep -qx "$package" "$work/depends"; then
            fail "Depends lacks $package, which ships $lib"
        fi
    done <"$work/linked"
}

# NEEDED entries of a program with the path the loader resolves each to.
linked_libraries() {
    local program=$1 lib
    readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >"$work/needed"
    ldd "$program" >"$work/ldd"
    while read -r lib; do
        echo "$lib $(awk -v lib="$lib" '$1 == lib && $2 == "=>" { print $3 }' "$work/ldd")"
    done <"$work/needed"
}

# The package that ships a library; with merged /usr, dpkg may know it under either path.
owner_of() {
    local path=$1 candidate
    [ -n "$path" ] || return 0
    for candidate in "$path" "$(readlink -f "$path")" "${path#/usr}" "/usr$path"; do
        dpkg-query -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1 && return 0
    done
    true
}

check_package_files() {
    local deb=$1 listing
    listing=$(dpkg-deb -c "$deb")
    if echo "$listing" | awk '$2 != "root/root"' | grep -q .; then
        fail "package holds files not owned by root/root"
    fi
    local path mode perms
    while read -r path mode; do
        perms=$(echo "$listing" | awk -v p="./usr/$path" '$6 == p { print $1 }')
        case "$mode" in
        755) [ "$perms" = -rwxr-xr-x ] || fail "package has $path as '${perms:-missing}'" ;;
        644) [ "$perms" = -rw-r--r-- ] || fail "package has $path as '${perms:-missing}'" ;;
        esac
    done < <(expected_files)
    mkdir "$work/deb-root"
    dpkg-deb -x "$deb" "$work/deb-root"
    check_tree "$work/deb-root"
}

echo "== cmake --install into a temporary prefix"
cmake --install "$build" --prefix "$work/install/usr" >"$work/install.log" ||
    { cat "$work/install.log" >&2; exit 1; }
check_tree "$work/install"
# The installed program must not look for libraries in the build tree.
if readelf -d "$work/install/usr/bin/ferno" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "installed program keeps a run path into the build tree"
fi

echo "== cpack -G DEB"
mkdir "$work/package"
timeout 120 cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" \
    >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; exit 1; }
deb=$work/package/ferno_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$work/package" >&2; echo "FAIL: no $deb" >&2; exit 1; }
check_package_files "$deb"
check_package_fields "$deb" "$work/deb-root/usr/bin/ferno"

echo "== lintian"
# Every error and warning fails, hardening included; the informational tags are shown.
if ! lintian --fail-on error,warning --info --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log" >&2
    fail "lintian reports errors or warnings"
else
    cat "$work/lintian.log"
fi

echo "== the packaged program under Xvfb"
check_window_class "$work/deb-root/usr/bin/ferno" \
    "$work/deb-root/usr/share/applications/$app_id.desktop"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "install and package checks passed"
