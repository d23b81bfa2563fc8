# The board of a profile with an older image of the same layout in its flash
# (romdesc.py beside this file) and room for the image above 1 MB.
# Usage: oldboard.py PROFILE OUT
import json, os, subprocess, sys
prof = json.load(open(sys.argv[1]))
flash = prof["flash"]
romdesc = os.path.join(os.path.dirname(os.path.abspath(__file__)), "romdesc.py")
flash["rom"] = json.loads(subprocess.check_output([sys.executable, romdesc, sys.argv[1], "1"]))
flash.pop("image", None)
kb = int(str(flash["size_kb"]), 0)
prof["memory_kb"] = max(int(str(prof.get("memory_kb", 16384)), 0), 1024 + kb + 4096)
json.dump(prof, open(sys.argv[2], "w"))
