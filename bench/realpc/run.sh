#!/usr/bin/env bash
# Seconds from the start of QEMU to its end, per scenario of the real-PC bed:
# boot, CONFIG.SYS, AUTOEXEC.BAT, TORLEK.EXE and the exit. The scenarios run one
# at a time, so that no two machines share the processors while they are timed.
#   bash bench/realpc/run.sh [BUILD_DIR] [GTEST_FILTER]
# TORLEK_REALPC_FIRMWARE chooses the firmware as for the tests; a firmware
# build (the first run of a board profile) is not in the figures.
set -euo pipefail
build=${1:-build}
filter=${2:-*}
[ -x "$build/realpc_tests" ] || { echo "no $build/realpc_tests (build the tree first)" >&2; exit 1; }
times=$(mktemp)
trap 'rm -f "$times"' EXIT
TORLEK_REALPC_TIMES=$times "$build/realpc_tests" --gtest_filter="$filter" > "$times.log" 2>&1 || true
summary=$(grep -E '^\[  (PASSED|FAILED|SKIPPED) ' "$times.log" | tr '\n' ' ')
rm -f "$times.log"
printf '%-22s %-8s %8s  %s\n' scenario dos seconds end
sort "$times" | awk '{printf "%-22s %-8s %8.1f  %s\n", $1, $2, $3, $4; s += $3} END {printf "%-22s %-8s %8.1f\n", "total", "", s}'
echo "tests: $summary"
