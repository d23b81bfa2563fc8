#!/usr/bin/env python3
"""ROM builder descriptions for the 16 MB benchmark board: a BIOS image of 32
blocks of 512 KB with a module chain, and a newer one of which chosen blocks
differ.  Usage: rom16m.py SEED [CHANGED_BLOCKS...] > DESC.json
With no CHANGED_BLOCKS every block gets new contents."""
import json
import sys

seed = int(sys.argv[1])
changed = {int(b) for b in sys.argv[2:]}
every = not changed
mods = []
for b in range(3, 31):  # blocks 0-2 hold the descriptor and ME region, 31 is the boot block
    base = b * 0x80000
    s = seed if (every or b in changed) else 1
    mods.append({"at": hex(base + 0x100), "type": 16 + b % 4, "size": hex(0x7FE00),
                 "content": "text" if b % 2 else "random", "seed": s * 100 + b})
bs = seed if (every or 31 in changed) else 1
mods.append({"at": hex(31 * 0x80000 + 0x100), "type": 2, "size": hex(0x6FE00), "content": "random",
             "seed": bs * 100 + 31})
desc = {
    "size_kb": 16384, "seed": seed,
    "regions": [{"at": "0x0", "size": hex(0x180000), "content": "random", "seed": seed}],
    "header": {"at": hex(3 * 0x80000)},
    "modules": mods,
    "romid": {"text": "ZXS16M01", "at": hex(31 * 0x80000 + 0x7F000)},
}
json.dump(desc, sys.stdout, indent=1)
