#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over every source file of Ferno's own that
# the given builds compile (generated moc files left out); fails on any finding.
# Usage: tools/check-tidy.sh BUILD_DIR...   (each configured, built, with compile_commands.json)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "$#" -gt 0 ] || { echo "usage: $0 BUILD_DIR..." >&2; exit 2; }

# "build<TAB>file" for every file of the tree, each from the first build that compiles it.
list=$(python3 - "$root" "$@" <<'PY'
import json, os, sys
root, builds = sys.argv[1], [os.path.abspath(b) for b in sys.argv[2:]]
seen = set()
for build in builds:
    for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        inside = path.startswith(root + "/")
        generated = any(path.startswith(b + "/") for b in builds) or "_autogen/" in path
        if inside and not generated and path not in seen:
            seen.add(path)
            print(f"{build}\t{path}")
PY
)
count=$(printf '%s\n' "$list" | grep -c .)
echo "clang-tidy: $count files"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
printf '%s\n' "$list" | tr '\t' '\n' |
    xargs -d '\n' -n 2 -P "$(nproc)" sh -c 'clang-tidy -p "$0" --quiet "$1" 2>/dev/null' >"$out" || status=$?
if [ "$status" -ne 0 ] || grep -qE '(warning|error):' "$out"; then
    cat "$out"
    echo "clang-tidy: findings above" >&2
    exit 1
fi
echo "clang-tidy: no findings"
