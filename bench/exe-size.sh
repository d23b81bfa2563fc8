#!/usr/bin/env bash
# The sizes of TORLEK.EXE's segments, from the linker map of a build.
# Usage: bench/exe-size.sh [BUILD_DIR]   (default: build)
set -euo pipefail
dir=${1:-build}
map=$dir/TORLEK.MAP
[ -f "$map" ] || { echo "no $map: build first" >&2; exit 1; }
val() { printf '%d' "$(awk -v s="$1" '$2 == s && $3 == "=" { print $1; exit }' "$map")"; }
code=$(val __code_size); data=$(val __data_size)
bss_start=$(val __bss_start); bss_end=$(val __bss_end); top=$(val __stack_top)
printf 'TORLEK.EXE %d bytes\n' "$(stat -c %s "$dir/TORLEK.EXE")"
kb() { awk -v n="$1" 'BEGIN { printf "%.1f", n / 1024 }'; }
printf 'code segment  %6d bytes (%s KB of 64 KB)\n' "$code" "$(kb "$code")"
printf 'data segment  %6d bytes (%s KB of 64 KB): initialised %d, bss %d, stack %d\n' \
  "$top" "$(kb "$top")" "$data" "$((bss_end - bss_start))" "$((top - bss_end))"
