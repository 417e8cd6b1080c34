#!/usr/bin/env bash
# tools/check-format.sh, tools/check-layers.sh and tools/setup.sh's installing, run on small trees
# and with stand-ins for apt-get and sudo: a format check that cannot pass on nothing, a layer
# check that follows README's table, and an install line a user without sudo can run that
# installs what root's path installs.
# Usage: check-tool-scripts.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/ferno-tools.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# ---- check-format.sh

# A tree with the script and the repository's style, no git; a git that marks its use.
make_tree() {
    local tree=$work/$1
    mkdir -p "$tree/tools" "$tree/bin"
    cp "$source_dir/tools/check-format.sh" "$tree/tools/"
    cp "$source_dir/.clang-format" "$tree/"
    printf '#!/bin/sh\ntouch "%s/git-used"\nexit 99\n' "$tree" >"$tree/bin/git"
    chmod +x "$tree/bin/git"
    echo "$tree"
}

# format_case NAME WANTED_STATUS WANTED_TEXT: runs the check on tree NAME with standard input an
# open pipe that never ends, as in a terminal nobody types into.
format_case() {
    local name=$1 wanted=$2 text=$3 tree=$work/$1 status=0 out
    out=$(PATH="$tree/bin:$PATH" timeout 60 bash "$tree/tools/check-format.sh" 2>&1 < <(exec sleep 70 2>/dev/null)) ||
        status=$?
    if [ "$status" -eq 124 ]; then
        fail "check-format ($name) waited for standard input"
    elif [ "$status" -ne "$wanted" ]; then
        fail "check-format ($name) exit $status, not $wanted: $out"
    fi
    grep -qF -- "$text" <<<"$out" || fail "check-format ($name) did not say '$text': $out"
    [ ! -e "$tree/git-used" ] || fail "check-format ($name) ran git"
}

formatted='int Answer() {
    return 42;
}
'
tree=$(make_tree formatted)
mkdir -p "$tree/watch"
printf '%s' "$formatted" >"$tree/watch/Answer.cpp"
printf '#pragma once\n\nint Answer();\n' >"$tree/watch/Answer.h"
format_case formatted 0 "clang-format: 2 files as formatted"

tree=$(make_tree empty)
format_case empty 1 "no C++ source found"

tree=$(make_tree misformatted)
mkdir -p "$tree/app"
printf '%s' "$formatted" >"$tree/app/Answer.cpp"
printf 'int   Answer( ) ;\n' >"$tree/app/Answer.h"
format_case misformatted 1 "app/Answer.h"

# What a build directory holds (generated sources) and what a hidden one holds are not ours.
tree=$(make_tree build-dirs)
printf '%s' "$formatted" >"$tree/Answer.cpp"
mkdir -p "$tree/out/app_autogen" "$tree/.cache"
touch "$tree/out/CMakeCache.txt"
printf 'int   Generated( ) ;\n' >"$tree/out/app_autogen/moc.cpp"
printf 'int   Cached( ) ;\n' >"$tree/.cache/cached.cpp"
format_case build-dirs 0 "clang-format: 1 files as formatted"

# --fix formats in place, and the check then passes.
tree=$work/misformatted
PATH="$tree/bin:$PATH" timeout 60 bash "$tree/tools/check-format.sh" --fix < <(exec sleep 70 2>/dev/null) ||
    fail "check-format --fix failed"
format_case misformatted 0 "clang-format: 2 files as formatted"

# ---- check-layers.sh

# layer_tree NAME: a tree with the script and a README whose layer table has the shape of ours,
# and a clean source in each folder; prints its path.
layer_tree() {
    local tree=$work/layers-$1
    mkdir -p "$tree/tools" "$tree/platform" "$tree/log" "$tree/watch" "$tree/profiles" "$tree/app"
    cp "$source_dir/tools/check-layers.sh" "$tree/tools/"
    cat >"$tree/README.md" <<'README'
# Program

## Architecture

| Layer | Folder | What it holds | May include |
|---|---|---|---|
| 1 | `platform/` | OS calls | nothing above |
| 2 | `log/` | the log | 1 |
| 3 | `watch/` | the checker | 1, 2 |
| 3 | `profiles/` | the profiles | 1, 2, 3 |
| 4 | `app/`, `main.cpp` | the window | 1–3 |

## Next section

| Layer | Folder | May include |
|---|---|---|
| 1 | `app/` | nothing |
README
    printf '#pragma once\n' >"$tree/platform/File.h"
    printf '#include "platform/File.h"\n#include <QString>\n' >"$tree/log/Log.h"
    printf '#include "watch/Check.h"\n#include "log/Log.h"\n#include "platform/File.h"\n' \
        >"$tree/watch/Check.cpp"
    printf '#pragma once\n#include "Local.h"\n' >"$tree/watch/Check.h"
    printf '#include "watch/Check.h"\n' >"$tree/profiles/Store.cpp"
    printf '#include "profiles/Store.h"\n#include "watch/Check.h"\n#include "log/Log.h"\n' \
        >"$tree/app/Window.cpp"
    printf '#include "app/Window.h"\n#include "platform/File.h"\n' >"$tree/main.cpp"
    echo "$tree"
}

# layers_case NAME WANTED_STATUS WANTED_TEXT
layers_case() {
    local name=$1 wanted=$2 text=$3 status=0 out
    out=$(timeout 60 bash "$work/layers-$name/tools/check-layers.sh" 2>&1 </dev/null) || status=$?
    [ "$status" -eq "$wanted" ] || fail "check-layers ($name) exit $status, not $wanted: $out"
    grep -qF -- "$text" <<<"$out" || fail "check-layers ($name) did not say '$text': $out"
}

layer_tree clean >/dev/null
layers_case clean 0 "check-layers: 7 files of 5 folders include only the layers they may"

tree=$(layer_tree upward)
printf '#include "app/Window.h"\n' >>"$tree/log/Log.h"
layers_case upward 1 "log/Log.h:3: includes app/Window.h of layer 4; layer 2 may include 1"

# watch and profiles share layer 3, but only profiles may include it.
tree=$(layer_tree same-layer)
printf '#include "profiles/Store.h"\n' >>"$tree/watch/Check.cpp"
layers_case same-layer 1 "watch/Check.cpp:4: includes profiles/Store.h of layer 3"

tree=$(layer_tree bottom)
printf '#include "log/Log.h"\n' >"$tree/platform/Sub.cpp"
layers_case bottom 1 "platform/Sub.cpp:1: includes log/Log.h of layer 2; layer 1 may include 1"

tree=$(layer_tree main-file)
printf '#include "shell/Tray.h"\n' >>"$tree/main.cpp"
mkdir -p "$tree/shell"
layers_case main-file 1 "main.cpp:3: includes shell/Tray.h, but shell/ has no row"

# A folder added to the table is checked by its row, whatever the rows around it say.
tree=$(layer_tree new-row)
mkdir -p "$tree/transfer"
sed -i 's/^| 3 | `watch\/` | the checker | 1, 2 |$/| 3 | `watch\/`, `transfer\/` | the checker | 1-2 |/' \
    "$tree/README.md"
printf '#include "log/Log.h"\n' >"$tree/transfer/Store.cpp"
printf '#include "transfer/Store.h"\n' >>"$tree/app/Window.cpp"
layers_case new-row 0 "check-layers: 8 files of 6 folders"
printf '#include "profiles/Store.h"\n' >>"$tree/transfer/Store.cpp"
layers_case new-row 1 \
    "transfer/Store.cpp:2: includes profiles/Store.h of layer 3; layer 3 may include 1, 2"

# Without its table the check cannot pass.
tree=$(layer_tree no-table)
sed -i 's/May include/Includes/' "$tree/README.md"
layers_case no-table 1 "no table with the columns Layer, Folder and May include"

# ---- setup.sh: the install line and root's install

cp "$source_dir/tools/setup.sh" "$work/setup.sh"
chmod 644 "$work/setup.sh"
# Names no archive has, and one every Debian has installed.
readonly MISSING="ferno-missing-one ferno-missing-two" INSTALLED=bash

# A PATH of the few tools setup.sh uses, so that a sudo of this machine is not found.
mkdir -p "$work/tools-bin" "$work/sudo-bin" "$work/apt-bin"
for tool in dpkg-query grep sed id dirname cat; do
    ln -s "$(command -v "$tool")" "$work/tools-bin/$tool"
done
printf '#!/bin/sh\necho "sudo stand-in" >&2\nexit 97\n' >"$work/sudo-bin/sudo"
printf '#!/bin/sh\necho "$*" >>"%s/apt-calls"\n' "$work" >"$work/apt-bin/apt-get"
chmod 755 "$work/sudo-bin/sudo" "$work/apt-bin/apt-get"

# as_user COMMAND...: COMMAND as a user who is not root (nobody, when this runs as root).
as_user() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=65534 --regid=65534 --clear-groups --reset-env "$@"
    else
        "$@"
    fi
}

# install_line EXTRA_PATH: what ferno_install_packages tells a user, and its exit status.
install_line() {
    local status=0 out
    out=$(as_user /bin/bash -c 'PATH=$1; source "$2"; ferno_install_packages $3' \
        check "$1$work/tools-bin" "$work/setup.sh" "$INSTALLED $MISSING" 2>&1 </dev/null) ||
        status=$?
    echo "$status"
    echo "$out"
}

mapfile -t result < <(install_line '')
[ "${result[0]}" = 1 ] || fail "a user's install stopped with ${result[0]}, not 1"
su_line=$(printf '%s\n' "${result[@]:1}" | sed -n "s/^  su -c '\(.*\)'$/\1/p")
[ -n "$su_line" ] || fail "without sudo, the line is not su -c '...': ${result[*]:1}"

mapfile -t result < <(install_line "$work/sudo-bin:")
sudo_line=$(printf '%s\n' "${result[@]:1}" | sed -n "s/^  sudo sh -c '\(.*\)'$/\1/p")
[ -n "$sudo_line" ] || fail "with sudo, the line is not sudo sh -c '...': ${result[*]:1}"
[ "$su_line" = "$sudo_line" ] || fail "su and sudo lines install differently: $su_line / $sudo_line"

# Only the missing packages, without Recommends.
case $su_line in
"apt-get update && apt-get install "*" $MISSING") ;;
*) fail "the line does not install exactly the missing packages: $su_line" ;;
esac
grep -q -- '--no-install-recommends' <<<"$su_line" || fail "the line installs Recommends: $su_line"

# missing NAME...: what setup.sh reports missing of NAME..., one a line.
missing() {
    PATH=$work/tools-bin /bin/bash -c 'source "$1"; shift; ferno_missing_packages "$@"' \
        check "$work/setup.sh" "$@"
}

# A name listed twice (two tools need it) is installed, and named in the line, once.
twice=$(missing ferno-missing-one bash ferno-missing-one ferno-missing-two ferno-missing-one)
[ "$twice" = "ferno-missing-one
ferno-missing-two" ] || fail "a name listed twice is not reported once: $twice"

# A name that only a package's Provides gives (libssl3, which libssl3t64 provides on Debian 13)
# is installed: dpkg-query -W never reports it, and a user without root would be asked for the
# same line for ever.
provided=$(dpkg-query -W -f='${Status}\t${Package}\t${Provides}\n' |
    sed -n 's/^install ok installed\t[^\t]*\t\([^ ,(]\+\).*/\1/p' |
    while read -r name; do
        dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' || {
            echo "$name"
            break
        }
    done)
if [ -n "$provided" ]; then
    [ -z "$(missing "$provided")" ] || fail "$provided, provided by an installed package, is reported missing"
else
    fail "no installed package provides a name of its own to check the Provides against"
fi

# Root's path: the same apt-get arguments as the line's.
if [ "$(id -u)" -eq 0 ]; then
    PATH="$work/apt-bin:$work/tools-bin" /bin/bash -c 'source "$1"; ferno_install_packages $2' \
        check "$work/setup.sh" "$INSTALLED $MISSING" >/dev/null </dev/null ||
        fail "root's install failed"
    root_call=$(head -n1 "$work/apt-calls" 2>/dev/null || true)
    [ "apt-get update && apt-get $root_call" = "$su_line" ] ||
        fail "root installs with 'apt-get $root_call', the line with '$su_line'"
else
    echo "SKIP: root's install path needs root"
fi

# Every package named in the lists is one the archive knows (a misspelt name fails only on a
# fresh machine otherwise).
if apt-cache show apt >/dev/null 2>&1; then
    mapfile -t packages < <(bash -c 'source "$1"
        printf "%s\n" "${FERNO_BUILD_PACKAGES[@]}" "${FERNO_TEST_PACKAGES[@]}" \
            "${FERNO_TRY_PACKAGES[@]}" "${FERNO_DEV_PACKAGES[@]}"' check "$source_dir/tools/setup.sh" |
        sort -u)
    known=$(apt-cache show --no-all-versions "${packages[@]}" 2>/dev/null | sed -n 's/^Package: //p' |
        sort -u)
    # Checked against this machine's own release; a name only provided counts if a package of
    # the release provides it.
    for package in "${packages[@]}"; do
        grep -qxF -- "$package" <<<"$known" && continue
        apt-cache showpkg "$package" 2>/dev/null | sed -n '/^Reverse Provides:/,$p' | sed 1d | grep -q . ||
            fail "no package of $(. /etc/os-release && echo "$PRETTY_NAME") is named or provides $package"
    done
else
    echo "SKIP: apt-cache knows no packages here"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "tool script checks passed"
