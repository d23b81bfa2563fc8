#!/usr/bin/env bash
# Flash benchmarks on a board with a 16 MB part (32 blocks of 512 KB):
#   save:    TORLEK SAVED.BIN /O
#   update a: TORLEK NEW.ROM /P /B, every block of the ROM differs from the flash
#   update b: the same, one block in 32 differs (the block table holds at most
#            32 entries, so one block is the smallest step: about 3 %)
# For torlek-sim: host instructions per byte of the part, the whole run
# included (valgrind --tool=callgrind, all processes of the run added up).
# For torlek-emu: guest instructions (the runner's count) per kilobyte.
# Usage: bench/flash/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
part=$((16 * 1024 * 1024))

python3 "$here/rom16m.py" 1 > "$work/old.json"
python3 "$here/rom16m.py" 2 > "$work/new-all.json"
python3 "$here/rom16m.py" 2 17 > "$work/new-one.json"
"$build/torlek-rom" build "$work/new-all.json" "$work/new-all.rom"
"$build/torlek-rom" build "$work/new-one.json" "$work/new-one.rom"
python3 - "$root/sim/profiles/board-16m.json" "$work/old.json" > "$work/board.json" <<'PY'
import json, sys
p = json.load(open(sys.argv[1]))
p["flash"]["rom"] = json.load(open(sys.argv[2]))
p["memory_kb"] = 20480          # room for the 16 MB image above 1 MB
print(json.dumps(p))
PY

# A fresh board state holding the old image, for each run.
prime() {  # DIR
  rm -rf "$1"; mkdir -p "$1/dos" "$1/state"
  "$build/torlek-sim" --board "$work/board.json" --dir "$1/dos" --state "$1/state" -- PRIME.BIN /O > /dev/null
  rm -f "$1/dos/PRIME.BIN"
}

sim_ir() {  # NAME ROM WORDS... ; prints host instructions per byte of the part
  local name=$1 rom=$2; shift 2
  local d="$work/$name-sim"
  prime "$d"; [ "$rom" = - ] || cp "$rom" "$d/dos/NEW.ROM"
  (cd "$d" && valgrind --tool=callgrind --callgrind-out-file="$d/cg.%p" "$build/torlek-sim" \
     --board "$work/board.json" --dir "$d/dos" --state "$d/state" -- "$@" > /dev/null 2> "$d/vg.log")
  awk '/Collected :/ { s += $NF } END { printf "%.1f", s / '"$part"' }' "$d/vg.log"
}

emu_insns() {  # NAME ROM WORDS... ; prints guest instructions per KB of the part
  local name=$1 rom=$2; shift 2
  local d="$work/$name-emu"
  prime "$d"; [ "$rom" = - ] || cp "$rom" "$d/dos/NEW.ROM"
  "$build/torlek-emu" --board "$work/board.json" --dir "$d/dos" --state "$d/state" --report "$d/r.json" \
     -- "$build/TORLEK.EXE" "$@" > /dev/null
  python3 -c "import json,sys; r=json.load(open('$d/r.json')); print('%.0f' % (r['instructions'] / ($part / 1024)))"
}

printf '%-34s %22s %22s\n' run "torlek-sim host Ir/B" "torlek-emu guest/KB"
printf '%-34s %22s %22s\n' "save 16 MB (/O)" "$(sim_ir save - SAVED.BIN /O)" "$(emu_insns save - SAVED.BIN /O)"
printf '%-34s %22s %22s\n' "update, every block differs" "$(sim_ir all "$work/new-all.rom" NEW.ROM /P /B)" \
  "$(emu_insns all "$work/new-all.rom" NEW.ROM /P /B)"
printf '%-34s %22s %22s\n' "update, 1 block in 32 differs" "$(sim_ir one "$work/new-one.rom" NEW.ROM /P /B)" \
  "$(emu_insns one "$work/new-one.rom" NEW.ROM /P /B)"
