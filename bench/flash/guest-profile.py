#!/usr/bin/env python3
"""Where TORLEK.EXE's guest instructions go: each function's own instructions
from a torlek-emu profile (TORLEK_EMU_PROFILE=FILE torlek-emu ...) and the
build's linker map.  A translation block is counted whole in the function
that holds its first byte, and the runs of the block at a function's first
byte are its calls (a loop that jumps back to that byte counts too); blocks outside the program's code (the BIOS's and
DOS's stubs) are one line.
Usage: guest-profile.py PROFILE TORLEK.MAP [TOP]"""
import bisect
import re
import subprocess
import sys

prof, mapfile = sys.argv[1], sys.argv[2]
top = int(sys.argv[3]) if len(sys.argv) > 3 else 15

# Function symbols of the map: "0x0000826e    name" lines under .text
# sections; a section of a function without one (a local function) is named
# by its section, demangled.
syms, sections = {}, {}
in_text = False
section = None
for line in open(mapfile, errors="replace"):
    m = re.match(r"^ (\.text\.(\S+))?(\s+0x([0-9a-fA-F]+)\s+0x[0-9a-fA-F]+\s+\S+)?\s*$", line)
    if line.startswith(" .text") or line.startswith(".text"):
        in_text = True
        section = m.group(2) if m and m.group(2) else None
        if m and m.group(4) and section:
            sections.setdefault(int(m.group(4), 16), section)
            section = None
        continue
    elif re.match(r"^ ?\.\w", line):
        in_text = False
    m2 = re.match(r"^\s+0x([0-9a-fA-F]+)\s+0x[0-9a-fA-F]+\s+\S+\s*$", line)
    if in_text and section and m2:
        sections.setdefault(int(m2.group(1), 16), section)
        section = None
        continue
    m = re.match(r"^\s+0x([0-9a-fA-F]+)\s{8,}(\S.*)$", line)
    if in_text and m and not m.group(2).startswith("0x"):
        syms.setdefault(int(m.group(1), 16), m.group(2).strip())
unnamed = [a for a in sections if a not in syms]
if unnamed:
    try:
        out = subprocess.run(["c++filt"], input="\n".join(sections[a] for a in unnamed), capture_output=True,
                             text=True, check=True).stdout.split("\n")
    except (OSError, subprocess.CalledProcessError):
        out = [sections[a] for a in unnamed]
    for a, name in zip(unnamed, out):
        syms[a] = name
code_size = 0
for line in open(mapfile, errors="replace"):
    m = re.match(r"^\s+0x([0-9a-fA-F]+)\s+__code_size\s+=", line)
    if m:
        code_size = int(m.group(1), 16)
addrs = sorted(syms)

own = {}
calls = {}  # runs of the block at a function's first byte: its calls
total = 0
with open(prof) as f:
    base = int(f.readline().split()[1], 16)
    for line in f:
        a, icount, runs = line.split()
        n = int(icount) * int(runs)
        total += n
        off = int(a, 16) - base
        if 0 <= off < (code_size or 0x10000) and addrs and off >= addrs[0]:
            start = addrs[bisect.bisect_right(addrs, off) - 1]
            name = syms[start]
            if off == start:
                calls[name] = calls.get(name, 0) + int(runs)
        else:
            name = "(outside the program's code)"
        own[name] = own.get(name, 0) + n

print("  %16s %6s %11s  %s" % ("guest insns", "share", "calls", "function"))
for name, n in sorted(own.items(), key=lambda kv: -kv[1])[:top]:
    print("  %16s %5.1f%% %11s  %s" % (format(n, ","), 100.0 * n / total if total else 0,
                                      format(calls.get(name, 0), ","), name[:90]))
print("  %16s          in all" % format(total, ","))
