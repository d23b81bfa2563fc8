#!/usr/bin/env bash
# The main job, on the built-in default board: builds everything, writes a newer
# ROM for the board, shows the board's flash before, runs the real TORLEK.EXE
# (`TORLEK NEW.ROM /P /B`) on the simulated PC, saves the flash again and shows
# which blocks now hold the new ROM and which kept what they held.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > build.log 2>&1 || { cat build.log; exit 1; }
cmake --build build -j"$(nproc)" --target torlek_exe torlek-emu torlek-sim torlek-rom >> build.log 2>&1 ||
  { tail -50 build.log; exit 1; }

out=out/demo
rm -rf "$out"
mkdir -p "$out/dos" "$out/state"
emu() { build/torlek-emu --dir "$out/dos" --state "$out/state" "$@"; }

echo "== A newer ROM for the default board: demo/new-rom.json -> NEW.ROM"
build/torlek-rom build demo/new-rom.json "$out/dos/NEW.ROM"

echo "== What NEW.ROM holds: torlek-rom info NEW.ROM --board sim/profiles/default-flash.json"
build/torlek-rom info "$out/dos/NEW.ROM" --board sim/profiles/default-flash.json

echo "== The board's flash before: TORLEK BEFORE.BIN /O"
emu -- build/TORLEK.EXE BEFORE.BIN /O | tr '\r' '\n' | grep -v '%) $' || true

echo "== What the update will do: torlek-rom plan NEW.ROM --state ... -- /P /B"
# The program's own block selection on the board's tables and current flash.
build/torlek-rom plan "$out/dos/NEW.ROM" --state "$out/state" -- /P /B | tee "$out/plan.txt"

echo "== The update: TORLEK NEW.ROM /P /B"
# Each progress line is rewritten in place on a real console; here every
# rewrite is shown once it is done.
set +e
emu --report "$out/update.json" --map "$out/map.svg" -- build/TORLEK.EXE NEW.ROM /P /B | tr '\r' '\n' | grep -v '%) $'
status=${PIPESTATUS[0]}
set -e
echo "exit status: $status"
echo "a map of the flash after the update, block by block: $out/map.svg"

echo "== The flash after: TORLEK AFTER.BIN /O"
emu -- build/TORLEK.EXE AFTER.BIN /O | tr '\r' '\n' | grep -v '%) $' || true

same() { cmp -s -i "$(($3))":"$(($3))" -n "$(($4))" "$1" "$2"; }
echo "== Block by block: the plan, and what the flash holds now"
printf '%-8s %-5s %-22s %-13s %s\n' block size region planned "after the update"
# The plan's rows: address, size, region (fixed columns), then the action.
base=$((16#$(sed -n 's/.* of flash from \([0-9A-F]\{8\}\);.*/\1/p' "$out/plan.txt")))
grep -E '^[0-9A-F]{8}  ' "$out/plan.txt" | while IFS= read -r line; do
  a=$((16#${line:0:8} - base))
  size=${line:10:5}; size=${size// /}
  region=$(echo "${line:16:25}" | sed 's/ *$//')
  planned=$(echo "${line:69}" | cut -d: -f1)
  n=$(( ${size%K} * 1024 ))
  if same "$out/dos/AFTER.BIN" "$out/dos/NEW.ROM" $a $n; then
    if same "$out/dos/BEFORE.BIN" "$out/dos/NEW.ROM" $a $n; then what="unchanged (already the new ROM)"
    else what="programmed: now the new ROM"; fi
  elif same "$out/dos/AFTER.BIN" "$out/dos/BEFORE.BIN" $a $n; then what="kept as it was"
  else what="NEITHER the old nor the new contents"; fi
  printf '%s %-5s %-22s %-13s %s\n' "${line:0:8}" "$size" "$region" "$planned" "$what"
done
python3 - "$out/update.json" <<'EOF' || true
import json, sys
r = json.load(open(sys.argv[1]))
s = r.get("smi", {})
print("SMI commands:", s.get("commands"))
print("blocks erased:", ", ".join("%05X" % e if isinstance(e, int) else str(e) for e in s.get("erased", [])))
print("conventional memory held at most:", r.get("memory", {}).get("peak_conventional_bytes"), "bytes")
EOF
exit "$status"
