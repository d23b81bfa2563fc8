#!/usr/bin/env bash
# Builds the fuzz targets with clang++ (libFuzzer, ASan, UBSan) and runs each
# for a bounded time from a seed corpus made by the encoder. Fails when a
# target finds a crash, an overrun, a hang or a broken check; the input that
# did it is kept in BUILD/artifacts.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [BUILD_DIR]     (default 60, build-fuzz)
# The targets run side by side.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}
build=${2:-$root/build-fuzz}
targets=(lh5_decode_fuzz lh5_roundtrip_fuzz setup_search_fuzz board_setup_fuzz journal_parse_fuzz)

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ not found (scripts/setup.sh installs it)"; exit 1; }
cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

seeds=$build/seeds
rm -rf "$seeds"
"$build/lh5_make_seeds" "$seeds"
mkdir -p "$build/artifacts"
# The board's set-up: the shipped profiles, and state folders as runs leave them
# (parts separated by a line "##": profile, board.json, cmos.bin,
# flash-incomplete.json, flash.bin, flash-cuts.json; board_setup_fuzz.cpp).
mkdir -p "$seeds/board"
printf '' >"$seeds/board/builtin"
for p in "$root"/sim/profiles/*.json; do cp "$p" "$seeds/board/$(basename "$p" .json)"; done
printf '\n##\n{"oem_update_bits": 3, "reset_count": 1}\n##\n%0128d\n##\n["0x000F0000", "0x000E0000"]' 0 \
  >"$seeds/board/state"
printf '{"dos_files": {"free_bytes": 1457664}}\n##\n<dir>\n##\n<dir>\n##\n[""]' >"$seeds/board/folders"
printf '\n##\n{}\n##\n<keep>\n##\n["0x000F0000"]\n##\n<keep>\n##\n{"0x000F0000": "0x000F1000", "0x000E0000": "erase"}' \
  >"$seeds/board/cuts"

# The update journal: an image of 16 chunks, the CRCs made right by the target
# (its first two bytes), a head of two blocks padded to its sector, then an
# update, a record of chunk 2 and a mark of block 0 (each frame's kind from its
# first byte).
mkdir -p "$seeds/journal"
{ printf '\x0f\x01TLKJRNL2ROMID001\x00\x00\x01\x00\x00\x10\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00'
  printf '\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00'
  head -c 464 /dev/zero
  printf '\x00\x00\x00\x00\x01\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00'
  head -c 96 /dev/zero
  printf '\x01\x00\x00\x00\x00\x20\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00'
  head -c 4096 /dev/zero
  printf '\x02\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00'; } >"$seeds/journal/one-record"

declare -A corpus=([lh5_decode_fuzz]=decode [lh5_roundtrip_fuzz]=roundtrip [setup_search_fuzz]=setup [board_setup_fuzz]=board
                   [journal_parse_fuzz]=journal)
declare -A maxlen=([lh5_decode_fuzz]=65536 [lh5_roundtrip_fuzz]=16384 [setup_search_fuzz]=65536 [board_setup_fuzz]=16384
                   [journal_parse_fuzz]=32768)
pids=()
for t in "${targets[@]}"; do
  work=$build/corpus/$t
  rm -rf "$work"
  mkdir -p "$work"
  cp "$seeds/${corpus[$t]}"/* "$work/"
  "$build/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len="${maxlen[$t]}" \
      -artifact_prefix="$build/artifacts/$t-" -print_final_stats=1 "$work" \
      >"$build/$t.log" 2>&1 &
  pids+=($!)
done
fail=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz $t: no finding in ${secs}s ($(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$build/$t.log" | awk '{print $2}') runs)"
  else
    echo "fuzz $t: FINDING (log: $build/$t.log)"
    tail -n 40 "$build/$t.log"
    fail=1
  fi
done
exit $fail
