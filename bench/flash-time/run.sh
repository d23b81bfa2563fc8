#!/usr/bin/env bash
# Modeled time of an update against its lower bounds (the report's smi.time,
# docs/board-flash.md): the run's erases, writes, reads and SMI round trips at
# the profile's timing figures; the least an update to the same flash takes
# with no reads (erase and program only the blocks that differ); and the
# least a safe update takes, which also reads every block once before it acts
# and reads back what it wrote. The ratio is to the safe bound (target 1.05).
# When a run's ratio is above the target, its reads beyond those are listed:
# the blocks read more than once (twice for a block it changed), with the
# kilobytes read and written there.
# On torlek-sim, each run from the board's old flash: the default board with
# the demo's new ROM (default update and /A), and the 16 MB board with an image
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

printf '%-8s %-7s %11s %13s %12s %7s %7s\n' board options "modeled ms" "no-reads ms" "safe ms" ratio target
for b in default 16m; do
  for words in "" "/A"; do
    d="$work/$b"
    rm -rf "$d/dos" "$d/state"; mkdir -p "$d/dos" "$d/state"; cp "$d/NEW.ROM" "$d/dos/"
    # shellcheck disable=SC2086
    "$build/torlek-sim" --board "$d/board.json" --dir "$d/dos" --state "$d/state" --report "$d/r.json" \
      -- NEW.ROM $words > /dev/null || { echo "$b $words: exit $?" >&2; }
    python3 - "$d/r.json" "$b" "${words:-(none)}" "$([ $b = 16m ] && echo 512 || echo 64)" <<'PY'
import json, sys
smi = json.load(open(sys.argv[1]))["smi"]
t = smi["time"]
m, lb, safe = t["modeled_ms"], t["lower_bound_ms"], t["safe_bound_ms"]
ratio = m / safe if safe else 0
print("%-8s %-7s %11d %13d %12d %7s %7s" % (sys.argv[2], sys.argv[3], m, lb, safe,
      "%.2f" % ratio if safe else "-", "1.05"))
if ratio > 1.05:
    # Both boards' parts are 32 equal blocks (64 KB and 512 KB).
    block_kb = int(sys.argv[4])
    read, written = smi["read_kb"], smi["written_kb"]
    print("    reads %d KB, of which beyond one read of each block and a read-back of what was written:" %
          sum(read.values()))
    beyond = 0
    for blk in sorted(set(read) | set(written)):
        r, w = read.get(blk, 0), written.get(blk, 0)
        over = r - block_kb - w
        if over > 0:
            beyond += over
            print("      block %s: read %5d KB, written %5d KB: %5d KB more" % (blk, r, w, over))
    # At the default timing, 250 us a kilobyte read and 100 us its command.
    print("      %d KB more in all: %d ms of the run's %d" % (beyond, beyond * 350 // 1000, m))
PY
  done
done
