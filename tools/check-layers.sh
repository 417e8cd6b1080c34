#!/usr/bin/env bash
# Checks that every source file of a layer includes only the folders its layer may include, as
# the layer table in README.md's Architecture section says; fails on any include against it.
# The table is read as it stands, so a folder added to it (or moved) is checked from then on.
# It is the section's first table whose header has the cells "Layer", "Folder" and "May include":
#   | Layer | Folder | What it holds | May include |
#   | 3 | `watch/`, `sftp/` | ... | 1, 2 |
#   | 5 | `shell/`, `main.cpp` | ... | 1–4 |
# Folder cells name folders (`name/`) or files of the top folder (`main.cpp`) in backquotes;
# "May include" lists layer numbers and ranges (1–3, 1-3), or says "nothing above" (its own
# layer and those below) or "nothing". A file may always include the folders of its own row. An
# include of a top folder of the tree that the table does not name fails too: a new folder gets
# its row before its first include.
# Usage: tools/check-layers.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

exec python3 - "$root" <<'PY'
import os, re, sys

root = sys.argv[1]
readme = os.path.join(root, "README.md")


def fail_setup(message):
    print(f"check-layers: {message}", file=sys.stderr)
    sys.exit(1)


def architecture_table(lines):
    """The rows of the layer table, each a dict from header cell to cell text."""
    inside = False
    header = None
    rows = []
    for line in lines:
        if re.match(r"^##\s", line):
            if inside:
                break
            inside = re.match(r"^##\s+Architecture\s*$", line) is not None
            continue
        if not inside:
            continue
        stripped = line.strip()
        if not stripped.startswith("|"):
            if rows:
                break
            # Another table, or none, ended here.
            header = None
            continue
        cells = [cell.strip() for cell in stripped.strip("|").split("|")]
        if header is None:
            if {"Layer", "Folder", "May include"} <= set(cells):
                header = cells
            continue
        if all(re.fullmatch(r":?-+:?", cell) for cell in cells):
            continue
        rows.append(dict(zip(header, cells)))
    return rows


def layer_numbers(text, layer, row_text):
    """The layers a "May include" cell lists."""
    if re.fullmatch(r"(?i)\s*nothing above\s*", text):
        return set(range(1, layer + 1))
    if re.fullmatch(r"(?i)\s*(nothing|none|-|—)?\s*", text):
        return set()
    numbers = set()
    for part in re.split(r"\s*,\s*", text):
        match = re.fullmatch(r"(\d+)\s*(?:[-–—]|\.\.)\s*(\d+)", part)
        if match:
            numbers.update(range(int(match.group(1)), int(match.group(2)) + 1))
        elif re.fullmatch(r"\d+", part):
            numbers.add(int(part))
        else:
            fail_setup(f"cannot read the layers '{text}' in the row '{row_text}'")
    return numbers


with open(readme, encoding="utf-8") as handle:
    rows = architecture_table(handle.read().splitlines())
if not rows:
    fail_setup(f"no table with the columns Layer, Folder and May include in the Architecture "
               f"section of {readme}")

folders = {}  # top folder name -> (layer, layers it may include, its row)
files = {}  # file of the top folder -> the same
for index, row in enumerate(rows):
    row_text = " | ".join(row.values())
    if not re.fullmatch(r"\d+", row.get("Layer", "")):
        fail_setup(f"the row '{row_text}' has no layer number")
    layer = int(row["Layer"])
    entry = (layer, layer_numbers(row.get("May include", ""), layer, row_text), index)
    names = re.findall(r"`([^`]+)`", row.get("Folder", ""))
    if not names:
        fail_setup(f"the row '{row_text}' names no folder in backquotes")
    for name in names:
        if name.endswith("/"):
            folders[name.rstrip("/")] = entry
        else:
            files[name] = entry

include_pattern = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
top_dirs = {name for name in os.listdir(root)
            if os.path.isdir(os.path.join(root, name)) and not name.startswith(".")}
problems = []
checked = 0


def check(path, entry):
    global checked
    layer, allowed, own_row = entry
    checked += 1
    relative = os.path.relpath(path, root)
    with open(path, encoding="utf-8", errors="replace") as handle:
        for number, line in enumerate(handle, 1):
            match = include_pattern.match(line)
            if not match or "/" not in match.group(1):
                continue
            target = match.group(1).split("/", 1)[0]
            if target in folders:
                target_layer, _, target_row = folders[target]
                if target_row != own_row and target_layer not in allowed:
                    may = ", ".join(map(str, sorted(allowed))) or "nothing"
                    problems.append(f"{relative}:{number}: includes {match.group(1)} of layer "
                                    f"{target_layer}; layer {layer} may include {may}")
            elif target in top_dirs:
                problems.append(f"{relative}:{number}: includes {match.group(1)}, but {target}/ "
                                f"has no row in README's layer table")


for folder, entry in sorted(folders.items()):
    base = os.path.join(root, folder)
    for directory, subdirs, names in os.walk(base):
        # A build tree inside a folder holds generated files, not the folder's own.
        subdirs[:] = sorted(d for d in subdirs if not d.startswith(".")
                            and not os.path.exists(os.path.join(directory, d, "CMakeCache.txt")))
        for name in sorted(names):
            if name.endswith((".cpp", ".h")):
                check(os.path.join(directory, name), entry)
for name, entry in sorted(files.items()):
    path = os.path.join(root, name)
    if os.path.isfile(path):
        check(path, entry)

if checked == 0:
    fail_setup("the layer table names no folder or file with a C++ source in it")
if problems:
    print("\n".join(problems))
    print(f"check-layers: {len(problems)} include(s) against README's layer table", file=sys.stderr)
    sys.exit(1)
print(f"check-layers: {checked} files of {len(folders)} folders include only the layers they may")
PY
