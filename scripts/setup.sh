#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian machine (run as root).
set -euo pipefail
# Every program a script or test calls comes from this list: the build (cmake, make, pkg-config,
# g++ with binutils' as, ld, readelf, nm, objdump and size), the libraries, DOSBox (tests/dosbox),
# lhasa and jlha (tests/lh5), valgrind and python3 (bench/), clang++ with its libFuzzer and
# sanitizer run-times (scripts/fuzz.sh).
pkgs=(cmake make pkg-config g++ binutils libgtest-dev libgmock-dev libbenchmark-dev libunicorn-dev
      nlohmann-json3-dev dosbox lhasa jlha-utils valgrind python3 clang libclang-rt-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
