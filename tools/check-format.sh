#!/usr/bin/env bash
# Checks that every C++ source of Ferno's own is as clang-format (the repository's .clang-format)
# writes it. With --fix, formats them in place instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "clang-format: the files above differ; run tools/check-format.sh --fix" >&2
    exit 1
fi
echo "clang-format: ${#files[@]} files as formatted"
