#!/usr/bin/env bash
# Conventional memory of an update on every shipped board profile
# (sim/profiles/; default-flash.json is the built-in default board): the real
# TORLEK.EXE on torlek-emu runs `NEW.ROM /P /B` (and `NEW.ROM /P /B /L2`) on a
# board whose flash holds an older image of the same layout (romdesc.py), three
# blocks of which differ; the figure is the report's
# memory.peak_conventional_bytes: the program's own block, its environment and
# every block it allocated, at the most. The last column is the deepest the
# stack went in either run (memory.stack_bytes) against the stack the program
# has (bench/exe-size.sh).
# Usage: bench/memory/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The board of a profile with the old image in its flash and room for the
# image above 1 MB.
board() {  # PROFILE OUT
  python3 "$here/oldboard.py" "$1" "$2"
}

printf '%-22s %-26s %14s %14s %8s\n' profile blocks "/P /B" "/P /B /L2" stack
for prof in "$root"/sim/profiles/*.json; do
  name=$(basename "$prof")
  d="$work/$(basename "$name" .json)"
  mkdir -p "$d"
  board "$prof" "$d/board.json"
  python3 "$here/romdesc.py" "$prof" 2 3 5 > "$d/new.json"
  "$build/torlek-rom" build "$d/new.json" "$d/NEW.ROM"
  peaks=()
  stack=0
  for words in "/P /B" "/P /B /L2"; do
    rm -rf "$d/dos" "$d/state"; mkdir -p "$d/dos" "$d/state"; cp "$d/NEW.ROM" "$d/dos/"
    # shellcheck disable=SC2086
    "$build/torlek-emu" --board "$d/board.json" --dir "$d/dos" --state "$d/state" --report "$d/r.json" \
      -- "$build/TORLEK.EXE" NEW.ROM $words > "$d/out.txt" || { echo "$name $words: exit $?" >&2; tail -c 300 "$d/out.txt" >&2; }
    read -r peak used < <(python3 -c "
import json; m = json.load(open('$d/r.json'))['memory']
print(m['peak_conventional_bytes'], m.get('stack_bytes', 0))")
    peaks+=("$peak")
    [ "$used" -gt "$stack" ] && stack=$used
  done
  blocks=$(python3 -c "
import json; f = json.load(open('$d/board.json'))['flash']
print(', '.join('%sx%s' % (b.get('count', 1), b['size']) for b in f['blocks']))")
  printf '%-22s %-26s %8s bytes %8s bytes %8s\n' "$name" "$blocks" "${peaks[0]}" "${peaks[1]}" "$stack"
done
