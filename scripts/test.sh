#!/usr/bin/env bash
# Every test: sets the machine up, builds everything, runs the unit, scenario and
# DOSBox tests, then the host code again under AddressSanitizer and UBSan, and
# the fuzzers for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

# Every test a stage registered and skipped, with the reason it gave (the line
# after GoogleTest's "Skipped"), from the stage's log: a skip means something the
# machine lacks (lhasa, jlha, the board firmware's flash service, /dev/kvm).
skipped() {
  [ -f "$1/Testing/Temporary/LastTest.log" ] || return 0
  awk '/^[0-9]+\/[0-9]+ Test: / { name = $3; reason = ""; grab = 0; next }
       grab { grab = 0; if ($0 !~ /^\[  SKIPPED \]/) reason = $0 }
       /: Skipped$/ { grab = 1 }
       /^Skip regular expression found in output/ { n++; printf "skipped: %s: %s\n", name, reason == "" ? "(no reason given)" : reason }
       END { printf "%d tests skipped\n", n }' "$1/Testing/Temporary/LastTest.log"
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > build.log 2>&1 || { cat build.log; exit 1; }
cmake --build build -j"$jobs" >> build.log 2>&1 || { tail -50 build.log; exit 1; }
echo "== tests"
(cd build && ctest --output-on-failure -j"$jobs")
skipped build

echo "== tests with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTORLEK_SANITIZE=ON -DTORLEK_DOS=ON -DTORLEK_BENCH=OFF \
  > build-asan.log 2>&1 || { cat build-asan.log; exit 1; }
cmake --build build-asan -j"$jobs" >> build-asan.log 2>&1 || { tail -50 build-asan.log; exit 1; }
# The host code again: the tests of the host build, on torlek-sim, the sweeps at a
# sample of their points; DOSBox and the real-PC bed, which run TORLEK.EXE, are not
# registered there (docs/testing.md).
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j"$jobs")
skipped build-asan

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzzing"
  bash scripts/fuzz.sh
fi
