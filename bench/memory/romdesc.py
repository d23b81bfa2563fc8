#!/usr/bin/env python3
"""ROM builder descriptions for any board profile: a header and one module in
every block outside the descriptor and NVRAM, a boot module with the board's
ROM ID (and ME version record) in the last block.  The contents of the blocks
named in CHANGED (indexes into the block table) come from another seed.
Usage: romdesc.py PROFILE.json SEED [CHANGED...] > DESC.json
"""
import json
import sys


def num(v):
    if isinstance(v, int):
        return v
    s = str(v).strip()
    mult = 1
    if s[-1:] in "Kk":
        s, mult = s[:-1], 1024
    elif s[-1:] in "Mm":
        s, mult = s[:-1], 1024 * 1024
    return int(s, 0) * mult


def layout(flash):
    size = num(flash["size_kb"]) * 1024
    base = 0x100000 - size if size <= 0x100000 else 0
    blocks, at = [], base
    for b in flash["blocks"]:
        for _ in range(num(b.get("count", 1))):
            blocks.append((at, num(b["size"])))
            at += num(b["size"])
    return size, base, blocks


def main():
    prof = json.load(open(sys.argv[1]))
    seed = int(sys.argv[2])
    changed = {int(b) for b in sys.argv[3:]}
    flash = prof["flash"]
    size, base, blocks = layout(flash)
    kept = []  # ranges the program keeps or skips: descriptor and NVRAM
    d = flash.get("descriptor")
    if d:
        kept.append((num(d["descriptor"]["start"]), num(d["descriptor"]["size"])))
    n = flash.get("nvram")
    if n:
        kept.append((num(n["start"]), num(n["size"])))

    def inside(a):
        return any(s <= a < s + z for s, z in kept)

    mods, regions, header = [], [], None
    last = len(blocks) - 1
    for i, (a, z) in enumerate(blocks):
        off = a - base
        s = (seed if i in changed else 1) * 1000 + i
        if i == last:
            mods.append({"at": hex(off + 0x100), "type": 2, "size": hex(z - 0x200), "content": "random", "seed": s})
        elif inside(a):
            regions.append({"at": hex(off), "size": hex(z), "content": "random", "seed": s})
        else:
            if header is None:
                header = off
                mods.append({"at": hex(off + 0x100), "setup": {"optimal_seed": s, "failsafe_seed": s + 1,
                                                               "checksum": "0x5A"}, "compress": True})
                continue
            mods.append({"at": hex(off + 0x100), "type": 16 + i % 4, "size": hex(z - 0x200),
                         "content": "text" if i % 2 else "random", "seed": s})
    desc = {"size_kb": size // 1024, "seed": 7, "regions": regions, "header": {"at": hex(header)},
            "modules": mods}
    lo = blocks[last][0] - base
    rid = flash.get("rom_id")
    if rid:
        desc["romid"] = {"text": rid["id"], "at": hex(lo + 0x40)}
    me = flash.get("me_info")
    if me and lo >= 0xF0000:
        desc["meinfo"] = {"at": hex(lo + 0x80), "version": num(me["version"])}
    json.dump(desc, sys.stdout, indent=1)


main()
