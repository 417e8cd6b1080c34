#!/usr/bin/env bash
# Checks that every C++ source of Ferno's own is as clang-format (the repository's .clang-format)
# writes it. With --fix, formats them in place instead.
# The sources are found in the tree itself, so a checkout without git (an unpacked archive) is
# checked the same; build directories (any holding a CMakeCache.txt) and hidden ones are left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(find . -mindepth 1 \( -name '.*' -o -exec test -e '{}/CMakeCache.txt' \; \) \
    -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort)
# clang-format given no file formats standard input: it would wait for a terminal or pass on
# nothing at all.
if [ "${#files[@]}" -eq 0 ]; then
    echo "clang-format: no C++ source found below $root" >&2
    exit 1
fi
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${files[@]}" </dev/null
    exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}" </dev/null; then
    echo "clang-format: the files above differ; run tools/check-format.sh --fix" >&2
    exit 1
fi
echo "clang-format: ${#files[@]} files as formatted"
