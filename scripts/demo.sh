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
echo "== Block by block (64 KB each)"
printf '%-8s %-22s %s\n' block region "after the update"
for i in $(seq 0 15); do
  a=$((i * 0x10000))
  case $i in
    0) region=descriptor ;; 1|2) region="descriptor, ME" ;; 4) region=non-critical ;;
    13) region=NVRAM ;; 14|15) region="boot block" ;; *) region="main BIOS" ;;
  esac
  if same "$out/dos/AFTER.BIN" "$out/dos/NEW.ROM" $a 0x10000; then
    if same "$out/dos/BEFORE.BIN" "$out/dos/NEW.ROM" $a 0x10000; then what="unchanged (already the new ROM)"
    else what="programmed: now the new ROM"; fi
  elif same "$out/dos/AFTER.BIN" "$out/dos/BEFORE.BIN" $a 0x10000; then what="kept as it was"
  else what="NEITHER the old nor the new contents"; fi
  printf '%05X    %-22s %s\n' $a "$region" "$what"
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
