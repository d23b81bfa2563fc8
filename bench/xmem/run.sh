#!/usr/bin/env bash
# Guest instructions per kilobyte moved by KYR_MEM_XMemMoveBlock, in each
# back-end of the extended memory library, under torlek-emu: XMBENCH.EXE moves
# 4 MB in 32 KB moves and moves nothing; the difference over 4096 KB.
# Usage: bench/xmem/run.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo '{}' > "$work/flat.json"
echo '{"xms": {}}' > "$work/xms.json"
count() {  # PROFILE KB WAY
  "$build/torlek-emu" --board "$1" --report "$work/r.json" -- "$build/XMBENCH.EXE" "$2" "$3" > "$work/out.txt"
  python3 -c "import json; print(json.load(open('$work/r.json'))['instructions'])"
}
printf '%-6s %-40s %14s\n' back-end move "guest instr/KB"
for be in flat xms; do
  for way in in out copy; do
    base=$(count "$work/$be.json" 0 "$way")
    full=$(count "$work/$be.json" 4096 "$way")
    label=$(cut -d' ' -f1 < "$work/out.txt")
    case $way in in) what="conventional -> extended (32 KB moves)" ;; out) what="extended -> conventional" ;;
                 copy) what="block -> block" ;; esac
    printf '%-6s %-40s %14.1f\n' "$label" "$what" "$(awk -v a="$base" -v b="$full" 'BEGIN { print (b - a) / 4096 }')"
  done
done
