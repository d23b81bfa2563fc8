#!/usr/bin/env bash
# The bed's adapter to the board firmware of realpc/firmware/ (see bed.h):
#   seabios-fw.sh PROFILE.json FLASH.bin WORKDIR
# Builds the firmware for the profile once per build folder (runs with the
# same profile share it; a lock keeps parallel runs from building it twice)
# and prints the QEMU arguments: the firmware as pflash unit 0, FLASH.bin as
# the flash part (pflash unit 1), the firmware's log in WORKDIR/fw.log.
# TORLEK_REALPC_FW_DIR and TORLEK_REALPC_FWGEN name another firmware folder
# and table generator (to try a firmware out of another tree).
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 PROFILE.json FLASH.bin WORKDIR" >&2
  exit 2
fi
profile=$1 flash=$2 work=$3
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${TORLEK_BUILD_DIR:-$repo/build}
fwdir=${TORLEK_REALPC_FW_DIR:-$repo/realpc/firmware}
fwgen=${TORLEK_REALPC_FWGEN:-$build/realpc/firmware/torlek-fwgen}
key=$( { cat "$profile" "$fwdir"/* "$fwgen" 2>/dev/null; echo "${TORLEK_FW_BOOT_MEDIA:-}"; } | sha256sum | cut -c1-16)
cache=$build/realpc-fw/$key
mkdir -p "$build/realpc-fw"
(
  flock 9
  if [ ! -f "$cache/bios.bin" ]; then
    rm -rf "$cache.tmp"
    TORLEK_FW_JOBS=${TORLEK_FW_JOBS:-2} bash "$fwdir/build.sh" "$profile" "$cache.tmp" "$fwgen" >&2
    rm -rf "$cache.tmp/seabios"   # the build's copy of the source: 10 MB a profile
    mv "$cache.tmp" "$cache"
  fi
) 9> "$cache.lock"
echo "-drive"
echo "if=pflash,unit=0,format=raw,readonly=on,file=$cache/bios.bin"
echo "-drive"
echo "if=pflash,unit=1,format=raw,file=$flash"
echo "-chardev"
echo "file,id=fwlog,path=$work/fw.log"
echo "-device"
echo "isa-debugcon,iobase=0x402,chardev=fwlog"
