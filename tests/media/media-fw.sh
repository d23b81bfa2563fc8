#!/usr/bin/env bash
# The real-PC bed's firmware adapter (tests/realpc/seabios-fw.sh) for booting
# update media: the same board firmware, built to boot from a USB stick and
# from a CD as well.
export TORLEK_FW_BOOT_MEDIA=1
exec bash "$(dirname "$0")/../realpc/seabios-fw.sh" "$@"
