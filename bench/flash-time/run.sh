#!/usr/bin/env bash
# Modeled time of an update against its lower bound (the report's smi.time,
# docs/board-flash.md): the run's erases, writes, reads and SMI round trips at
# the profile's timing figures, and the least an update to the same flash
# takes (erase and program only the blocks that differ, no reads). On
# torlek-sim, each run from the board's old flash: the default board with the
# demo's new ROM (default update and /A), and the 16 MB board with an image
# of its own layout of which three main BIOS blocks differ (default update and /A).
# Usage: bench/flash-time/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/default" "$work/16m"
"$build/torlek-rom" build "$root/demo/new-rom.json" "$work/default/NEW.ROM" > /dev/null
echo '{}' > "$work/default/board.json"
python3 "$root/bench/memory/oldboard.py" "$root/sim/profiles/board-16m.json" "$work/16m/board.json"
python3 "$root/bench/memory/romdesc.py" "$root/sim/profiles/board-16m.json" 2 10 12 20 > "$work/16m/new.json"
"$build/torlek-rom" build "$work/16m/new.json" "$work/16m/NEW.ROM" > /dev/null

printf '%-10s %-8s %12s %14s %7s\n' board options "modeled ms" "lower bound ms" ratio
for b in default 16m; do
  for words in "" "/A"; do
    d="$work/$b"
    rm -rf "$d/dos" "$d/state"; mkdir -p "$d/dos" "$d/state"; cp "$d/NEW.ROM" "$d/dos/"
    # shellcheck disable=SC2086
    "$build/torlek-sim" --board "$d/board.json" --dir "$d/dos" --state "$d/state" --report "$d/r.json" \
      -- NEW.ROM $words > /dev/null || { echo "$b $words: exit $?" >&2; }
    python3 - "$d/r.json" "$b" "${words:-(none)}" <<'PY'
import json, sys
t = json.load(open(sys.argv[1]))["smi"]["time"]
m, lb = t["modeled_ms"], t["lower_bound_ms"]
print("%-10s %-8s %12d %14d %7s" % (sys.argv[2], sys.argv[3], m, lb, "%.2f" % (m / lb) if lb else "-"))
PY
  done
done
