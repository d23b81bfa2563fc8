#!/usr/bin/env bash
# realpc/firmware/self-rom.sh BIOS.BIN DESCRIPTION.json OUT.ROM [TORLEK_ROM]
#
# A ROM file the program accepts that is this firmware itself: the ROM
# builder's image of DESCRIPTION.json (a module chain and whatever else it
# describes, nothing in the top 256 KB) with BIOS.BIN, a firmware built with
# TORLEK_FW_BOOT_PART=1, in its top 256 KB. The firmware carries the board's
# ROM ID and "MEINFO" in segment F000h, so they lie in the boot blocks of
# the file as the program expects.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "usage: $0 BIOS.BIN DESCRIPTION.json OUT.ROM [TORLEK_ROM]" >&2
  exit 2
fi
bios=$1 desc=$2 rom=$3
tool=${4:-$repo/build/torlek-rom}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$bios" "$desc" "$tmp/desc.json" <<'PY'
import json, sys
bios = open(sys.argv[1], 'rb').read()
d = json.load(open(sys.argv[2]))
size = int(str(d['size_kb']), 0) * 1024
if len(bios) != 0x40000:
    sys.exit('%s: %d bytes, not the 256 KB firmware' % (sys.argv[1], len(bios)))
d.setdefault('regions', []).append(
    {'at': size - len(bios), 'size': len(bios), 'content': 'hex', 'hex': bios.hex()})
json.dump(d, open(sys.argv[3], 'w'))
PY
"$tool" build "$tmp/desc.json" "$rom"
# The builder lays modules and records after the regions: the firmware must
# have come through untouched.
python3 - "$bios" "$rom" <<'PY'
import sys
bios = open(sys.argv[1], 'rb').read()
rom = open(sys.argv[2], 'rb').read()
if rom[-len(bios):] != bios:
    sys.exit('%s: the description places something in the top 256 KB, over the firmware' % sys.argv[2])
PY
