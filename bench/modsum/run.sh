#!/usr/bin/env bash
# The module checksum walk under torlek-emu: guest instructions per module of
# a chain of header-only modules, short and long, up, down and in shuffled
# order through the main blocks, and a long chain that loops; with the flat
# back-end (the built-in board: the copies are guest instructions) and with an
# XMS driver (the driver's moves are the board's: their bytes are counted).
# Every ROM's walk fails at its end (the last sum spoiled, or the loop), so
# each run is start-up, staging and the walk; a one-module chain gives the
# rest, which is taken off.
# Usage: bench/modsum/run.sh [BUILD_DIR]   (TORLEK_EXE=... runs another build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
exe=${TORLEK_EXE:-$build/TORLEK.EXE}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo '{}' > "$work/flat.json"
echo '{"xms": true}' > "$work/xms.json"

run() {  # BACKEND N ORDER END ; prints the run's guest instructions and XMS bytes moved
  local rom="$work/$2-$3-$4.rom"
  if [ ! -f "$rom" ]; then
    python3 "$here/chain.py" "$root/sim/profiles/default-flash.json" "$2" "$3" "$4" > "$work/d.json"
    "$build/torlek-rom" build "$work/d.json" "$rom"
  fi
  rm -rf "$work/dos"; mkdir "$work/dos"; cp "$rom" "$work/dos/NEW.ROM"
  "$build/torlek-emu" --board "$work/$1.json" --dir "$work/dos" --report "$work/r.json" \
    -- "$exe" NEW.ROM > "$work/out.txt" || true
  python3 - "$work/r.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
if r["end"]["kind"] == "exit" and r["end"]["status"] == 252:
    print(r["instructions"], r.get("xms", {}).get("moved_bytes", 0))
elif "instructions" in r.get("end", {}).get("reason", ""):
    print("limit 0")  # past the runner's instruction limit (2e9)
else:
    sys.exit("unexpected end of the run: %s" % r["end"])
PY
}

printf '%-6s %-34s %16s %12s %16s\n' back-end chain "walk instr" "per module" "XMS KB moved"
for be in flat xms; do
  read -r base base_moved < <(run "$be" 1 up marker)
  for c in "100 up marker" "29477 up marker" "29477 down marker" "29477 shuffled marker" "29477 up loop"; do
    set -- $c
    read -r total moved < <(run "$be" "$1" "$2" "$3")
    label="$1 modules, $2"; [ "$3" = loop ] && label="$label, looping"
    kb=-; [ "$be" = xms ] && kb=$(( (moved - base_moved) / 1024 ))
    if [ "$total" = limit ]; then
      printf '%-6s %-34s %16s %12s %16s\n' "$be" "$label" "over 2e9" - -
    else
      printf '%-6s %-34s %16d %12.0f %16s\n' "$be" "$label" $((total - base)) \
        "$(awk -v a="$base" -v b="$total" -v n="$1" 'BEGIN { print (b - a) / (n - 1) }')" "$kb"
    fi
  done
done
