#!/usr/bin/env python3
"""ROM description for the module-chain benchmark: the built-in board's ROM with
its modules replaced by N header-only modules in consecutive 20-byte slots of
the main blocks (50100h-CFFFFh, then E0000h-EFFFFh), chained in the ORDER given
(up, down or shuffled). END is "marker" (the last module's sum spoiled, so the
run stops right after the walk) or "loop" (the last module points back at the
first: the walk ends at the loop check).
Usage: chain.py FLASH_PROFILE N ORDER END"""
import json, random, sys

profile, n, order, end = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
rom = json.load(open(profile))["flash"]["rom"]
slots = [0x50100 + 20 * i for i in range((0xD0000 - 0x50100) // 20)]
slots += [0xE0000 + 20 * i for i in range(0x10000 // 20)]
if n > len(slots):
    sys.exit("at most %d modules" % len(slots))
slots = slots[:n]
if order == "down":
    slots.reverse()
elif order == "shuffled":
    random.Random(1).shuffle(slots)
mods = [{"at": a, "type": 16, "size": 0} for a in slots]
if end == "marker":
    mods[-1]["spoil"] = True
rom["modules"] = mods
rom["chain_end"] = end
print(json.dumps(rom))
