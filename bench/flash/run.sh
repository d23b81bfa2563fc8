#!/usr/bin/env bash
# Flash benchmarks on a board with a 16 MB part (32 blocks of 512 KB):
#   save:    TORLEK SAVED.BIN /O
#   update a: TORLEK NEW.ROM /P /B, every block of the ROM differs from the flash
#   update b: the same, one block in 32 differs (the block table holds at most
#            32 entries, so one block is the smallest step: about 3 %)
# For torlek-sim: host instructions per byte of the part, the whole run
# included (valgrind --tool=callgrind, all processes of the run added up),
# beside the target of each; for update b also where they go: each
# function's own instructions, all processes added up, the first TOP of them.
# For torlek-emu: guest instructions (the runner's count) per kilobyte, and
# for update b the whole count beside its target, with the extended-memory
# moves the program made (XMS function 0Bh, INT 15h 87h, and its flat-mode
# copies: the calls of MachFlatCopy in the guest profile), its SMI commands,
# and where its instructions go (TORLEK_EMU_PROFILE, guest-profile.py).
# Usage: bench/flash/run.sh [BUILD_DIR]   (TOP=15 by default)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
top=${TOP:-15}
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
  TORLEK_EMU_PROFILE="$d/guest.prof" "$build/torlek-emu" --board "$work/board.json" --dir "$d/dos" \
     --state "$d/state" --report "$d/r.json" -- "$build/TORLEK.EXE" "$@" > /dev/null
  python3 -c "import json,sys; r=json.load(open('$d/r.json')); print('%.0f' % (r['instructions'] / ($part / 1024)))"
}

printf '%-34s %12s %8s %20s\n' run "sim Ir/B" target "emu guest/KB"
printf '%-34s %12s %8s %20s\n' "save 16 MB (/O)" "$(sim_ir save - SAVED.BIN /O)" "8.0" "$(emu_insns save - SAVED.BIN /O)"
printf '%-34s %12s %8s %20s\n' "update, every block differs" "$(sim_ir all "$work/new-all.rom" NEW.ROM /P /B)" "30.0" \
  "$(emu_insns all "$work/new-all.rom" NEW.ROM /P /B)"
printf '%-34s %12s %8s %20s\n' "update, 1 block in 32 differs" "$(sim_ir one "$work/new-one.rom" NEW.ROM /P /B)" "20.0" \
  "$(emu_insns one "$work/new-one.rom" NEW.ROM /P /B)"

echo
python3 "$here/guest-profile.py" "$work/one-emu/guest.prof" "$build/TORLEK.MAP" "$top" > "$work/guest.txt"
python3 - "$work/one-emu/r.json" "$work/guest.txt" <<'PY'
import json, re, sys
r = json.load(open(sys.argv[1]))
xms = r.get("xms", {})
moves = xms.get("calls", {}).get("0Bh", 0)
flat = 0
for line in open(sys.argv[2]):
    m = re.match(r"\s*[\d,]+\s+[\d.]+%\s+([\d,]+)\s+MachFlatCopy$", line)
    if m:
        flat = int(m.group(1).replace(",", ""))
smi = r["smi"]
kinds = ", ".join("%s %d" % (k, v) for k, v in smi["commands"].items() if v)
print("TORLEK.EXE on torlek-emu, update with 1 block in 32 differing:")
print("  guest instructions %15s   (target <= 450,000,000)" % format(r["instructions"], ","))
print("  XMS moves (0Bh)    %15s   (%s bytes moved)" % (format(moves, ","), format(xms.get("moved_bytes", 0), ",")))
print("  INT 15h 87h moves  %15s" % format(r["int15"].get("87", 0), ","))
print("  flat-mode copies   %15s   (MachFlatCopy calls)" % format(flat, ","))
print("  SMI commands       %15s   (%s)" % (format(smi["total"], ","), kinds))
print("  where they go, each function's own:")
sys.stdout.write(open(sys.argv[2]).read())
PY

echo
echo "torlek-sim, update with 1 block in 32 differing: each function's own instructions, all processes"
python3 - "$top" "$work/one-sim"/cg.* <<'PY'
import collections, re, subprocess, sys
top, files = int(sys.argv[1]), sys.argv[2:]
own = collections.Counter()
total = 0
for f in files:
    out = subprocess.run(["callgrind_annotate", "--inclusive=no", "--threshold=100", "--auto=no", f],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        m = re.match(r"\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(\S.*)$", line)
        if not m or ":" not in m.group(2):
            continue
        n = int(m.group(1).replace(",", ""))
        name = m.group(2).split(":", 1)[1]
        name = re.sub(r"\s*\[[^\]]*\]$", "", name)
        own[name] += n
    m = re.search(r"^([\d,]+).*PROGRAM TOTALS", out, re.M)
    if m:
        total += int(m.group(1).replace(",", ""))
print("  %-16s %6s  %s" % ("Ir", "share", "function"))
for name, n in own.most_common(top):
    print("  %16s %5.1f%%  %s" % (format(n, ","), 100.0 * n / total if total else 0, name[:100]))
print("  %16s          all processes" % format(total, ","))
PY
