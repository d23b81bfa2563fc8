#!/usr/bin/env bash
# realpc/firmware/build.sh PROFILE.json OUTDIR [FWGEN]
#
# Builds the real PC's firmware for a board profile: SeaBIOS (Debian's source,
# fetched by scripts/setup.sh) with the board's flash service and tables.
# Leaves OUTDIR/bios.bin (pflash unit 0), OUTDIR/flash.bin (the part's starting
# contents, pflash unit 1) and OUTDIR/board.txt. See README.md in this folder.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 PROFILE.json OUTDIR [FWGEN]" >&2
  exit 2
fi
profile=$1
out=$2
fwgen=${3:-$repo/build/realpc/firmware/torlek-fwgen}
cache=${TORLEK_SEABIOS_CACHE:-/var/cache/torlek/seabios}

src=$(ls -d "$cache"/seabios-*/ 2>/dev/null | sort | tail -n 1)
if [ -z "$src" ] || [ ! -f "$src/src/fw/smm.c" ]; then
  echo "$0: no SeaBIOS source in $cache (run scripts/setup.sh)" >&2
  exit 1
fi
if [ ! -x "$fwgen" ]; then
  echo "$0: $fwgen not built (cmake --build build --target torlek-fwgen)" >&2
  exit 1
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
gen=$out/gen
rm -rf "$gen"
# TORLEK_FW_BOOT_PART=1: the part is the boot flash itself (see self-rom.sh).
"$fwgen" ${TORLEK_FW_BOOT_PART:+--boot-part} "$profile" "$gen"

# Nothing to do when the firmware was built here from the same inputs.
stamp=$( { cat "$gen"/torlek_board.h "$gen"/torlek_tables.S "$here"/seabios.patch "$here"/torlek.c \
             "$here"/torlek.h "$here"/smicheck.S "$here"/build.sh
           echo "$src ${TORLEK_FW_VERSION:-} ${TORLEK_FW_BOOT_PART:-} ${TORLEK_FW_BOOT_MEDIA:-}"; } | sha256sum | cut -d' ' -f1)
if [ -f "$out/bios.bin" ] && [ "$(cat "$out/inputs.sha256" 2>/dev/null)" = "$stamp" ]; then
  cp "$gen/flash.bin" "$out/flash.bin" 2>/dev/null || rm -f "$out/flash.bin"
  exit 0
fi
rm -f "$out/inputs.sha256"

# A private copy of the source with the board's additions.
rm -rf "$out/seabios"
cp -a "$src" "$out/seabios"
sb=$out/seabios
patch -s -p1 -d "$sb" < "$here/seabios.patch"
cp "$here/torlek.c" "$here/torlek.h" "$gen/torlek_board.h" "$sb/src/fw/"
cp "$gen/torlek_tables.S" "$sb/src/"

# What the bed needs: floppy, IDE, AHCI (q35 with its own SATA disk), PS/2
# keyboard, VGA; nothing else that makes the
# runtime code large (it must leave the board's tables in E000h free).
cat > "$sb/.config" <<'EOF'
CONFIG_QEMU=y
CONFIG_ROM_SIZE=256
CONFIG_USE_SMM=y
CONFIG_CALL32_SMM=y
# CONFIG_USB is not set
CONFIG_AHCI=y
# CONFIG_VIRTIO_BLK is not set
# CONFIG_VIRTIO_SCSI is not set
# CONFIG_PVSCSI is not set
# CONFIG_ESP_SCSI is not set
# CONFIG_LSI_SCSI is not set
# CONFIG_MEGASAS is not set
# CONFIG_MPT_SCSI is not set
# CONFIG_NVME is not set
# CONFIG_SDCARD is not set
# CONFIG_TCGBIOS is not set
# CONFIG_BOOTSPLASH is not set
# CONFIG_XEN is not set
# CONFIG_CDROM_BOOT is not set
# CONFIG_BOOTMENU is not set
CONFIG_DEBUG_LEVEL=1
EOF
# TORLEK_FW_BOOT_MEDIA=1: also boot from a USB stick (UHCI/EHCI mass storage)
# and from a CD (El Torito, with floppy emulation), for the update media.
if [ -n "${TORLEK_FW_BOOT_MEDIA:-}" ]; then
  printf '%s\n' CONFIG_USB=y CONFIG_USB_UHCI=y CONFIG_USB_EHCI=y '# CONFIG_USB_OHCI is not set' \
    '# CONFIG_USB_XHCI is not set' CONFIG_USB_MSC=y '# CONFIG_USB_UAS is not set' \
    CONFIG_USB_KEYBOARD=y CONFIG_CDROM_BOOT=y CONFIG_CDROM_EMU=y >> "$sb/.config"
fi
jobs=${TORLEK_FW_JOBS:-4}
log=$out/seabios-build.log
# TORLEK_FW_VERSION: a word added to the firmware's version string.
extra=${TORLEK_FW_VERSION:+-$TORLEK_FW_VERSION}
if ! (make -C "$sb" PYTHON=python3 olddefconfig &&
      make -C "$sb" PYTHON=python3 EXTRAVERSION="$extra" -j"$jobs") > "$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "$0: the SeaBIOS build failed (whole log: $log)" >&2
  exit 1
fi

# The tables outside segment F000h go into memory SeaBIOS's runtime code must
# not occupy.
runtime=$(nm "$sb/out/rom.o" | awk '$3 == "final_readonly_start" {print $1}')
while read -r kind phys len rest; do
  [ "$kind" = piece ] || continue
  if (( phys + len > 0x$runtime )); then
    echo "$0: $rest at $phys collides with SeaBIOS's runtime code (from 0x$runtime)" >&2
    exit 1
  fi
done < "$gen/board.txt"

# The image must carry each structure of segment F000h where the profile puts
# it, and the program's signatures nowhere else in that segment.
python3 - "$sb/out/bios.bin" "$gen/torlek_tables.S" <<'PY'
import re, sys
img = open(sys.argv[1], 'rb').read()
fseg = img[-0x10000:]
placed = bytearray(0x10000)
off = None
for line in open(sys.argv[2]):
    m = re.match(r'\s*\.section \.fixedaddr\.0x([0-9A-Fa-f]+)', line)
    if m:
        off = int(m.group(1), 16)
        continue
    m = re.match(r'\s*\.byte (.*)', line)
    if m:
        for b in m.group(1).split(','):
            if fseg[off] != int(b, 16):
                sys.exit('bios.bin: F000:%04X holds %02X, the board\'s structures say %s' % (off, fseg[off], b))
            placed[off] = 1
            off += 1
for sig in (b'$ASF', b'$AAF', b'MEINFO', b'$iFD', b'$FPV', b'_TG_', b'$SDS', b'Dell Inc.'):
    for m in re.finditer(re.escape(sig), fseg):
        if not placed[m.start()]:
            sys.exit('bios.bin: a stray "%s" at F000:%04X' % (sig.decode(), m.start()))
# Without a vendor match the program takes its ROM file choice from F000:000B;
# there the simulated board holds its fill byte, here SeaBIOS's code must not
# happen to hold a "1".
if not placed[0x0B] and fseg[0x0B] == 0x31:
    sys.exit('bios.bin: F000:000B holds "1", which would choose the first ROM file name')
PY

cp "$sb/out/bios.bin" "$out/bios.bin"

# SMICHECK.COM for this board (smicheck.S).
rec=$(awk '$1 == "record_offset" {print $2}' "$gen/board.txt")
top=$(awk '$1 == "flash_top_kb" {print $2}' "$gen/board.txt")
rm -f "$out/SMICHECK.COM"
if [ -n "$rec" ]; then
  as --32 --defsym REC="$rec" --defsym TOP="$top" -o "$out/gen/smicheck.o" "$here/smicheck.S"
  ld -m elf_i386 -Ttext 0x100 --oformat binary -o "$out/SMICHECK.COM" "$out/gen/smicheck.o"
fi
cp "$gen/flash.bin" "$out/flash.bin" 2>/dev/null || rm -f "$out/flash.bin"
{ cat "$gen/board.txt"; echo "seabios_runtime 0x$runtime"; } > "$out/board.txt"
echo "$stamp" > "$out/inputs.sha256"
