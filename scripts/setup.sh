#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian machine (run as root).
set -euo pipefail
# Every program a script or test calls comes from this list: the build (cmake, make, pkg-config,
# g++ with binutils' as, ld, objcopy, readelf, nm, objdump and size), the libraries, DOSBox (tests/dosbox),
# lhasa and jlha (tests/lh5), valgrind and python3 (bench/), clang++ with its libFuzzer and
# sanitizer run-times (scripts/fuzz.sh), rsvg-convert, libxml2 and libpng (the flash map's tests),
# QEMU, nasm, mtools and the SeaBIOS build's tools (the real-PC bed, realpc/), syslinux,
# syslinux-common and xorriso (the update media of torlek-rom media).
pkgs=(cmake make pkg-config g++ binutils libgtest-dev libgmock-dev libbenchmark-dev libunicorn-dev
      nlohmann-json3-dev dosbox lhasa jlha-utils valgrind python3 clang libclang-rt-dev
      librsvg2-bin libxml2-dev libpng-dev qemu-system-x86 nasm mtools dpkg-dev build-essential
      syslinux syslinux-common xorriso ipxe-qemu)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# SeaBIOS's source from Debian's archive, for the real-PC bed's firmware (realpc/firmware/).
# A deb-src entry with the same archive as Debian's own entry, once; the source once per machine.
seabios_cache=/var/cache/torlek/seabios
if ! ls "$seabios_cache"/seabios-*/src/fw/smm.c >/dev/null 2>&1; then
  if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    src=/etc/apt/sources.list.d/debian.sources
    if [ -f "$src" ]; then
      sed -e 's/^Types:.*/Types: deb-src/' "$src" > /etc/apt/sources.list.d/debian-src.sources
    else
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > /etc/apt/sources.list.d/debian-src.list
    fi
  fi
  apt-get update -q
  mkdir -p "$seabios_cache"
  (cd "$seabios_cache" && apt-get source -q seabios)
fi
