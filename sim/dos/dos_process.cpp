/*
 * Builds the memory image a DOS program expects at its start and makes it the current process. The
 * command tail is checked first, then the environment and the program block are allocated, and
 * last the PSP is filled in. The interrupt vectors must already be in place, since the PSP keeps
 * copies of three of them. Failures leave the current process and `proc` untouched.
 */
#include "sim/dos/dos_process.h"

#include <algorithm>

#include "sim/board/layout.h"
#include "sim/board/phys_mem.h"

namespace torlek::sim {

// The words "A" and "/B" give " A /B". An empty word adds only its blank, which splitting drops
// again.
bool BuildCommandTail(const std::vector<std::string>& words, std::string* tail, std::string* error) {
    tail->clear();
    for (const std::string& w : words) {
        if (w.find_first_of(" \t\r") != std::string::npos) {
            *error = "the word \"" + w + "\" holds a blank, a tab or a CR; DOS cannot pass it as one word";
            return false;
        }
        *tail += " " + w;
    }
    // The tail starts at PSP:81h, so 126 characters put the closing CR at FFh, the last byte of
    // the PSP.
    if (tail->size() > 126) {
        *error = "the command line is " + std::to_string(tail->size()) +
                 " characters long; DOS passes at most 126";
        return false;
    }
    return true;
}

std::vector<std::string> SplitCommandTail(const std::string& tail) {
    std::vector<std::string> words;
    std::string word;
    // The added blank ends the last word, so no step is needed after the loop.
    for (char c : tail + " ") {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    return words;
}

bool CreateProcess(DosServices& dos, const ProcessRequest& req, Process* proc, std::string* error) {
    std::string tail;
    if (!BuildCommandTail(req.words, &tail, error)) return false;
    DosArena& arena = dos.arena();
    PhysMem& mem = dos.mem();

    // The environment: a few variables, then (DOS 3+) a count word and the
    // program's full name.
    std::string env("COMSPEC=C:\\COMMAND.COM\0PATH=C:\\\0\0", 33);
    // The length is given because the count word, 1 in little-endian order, holds a zero byte.
    env += std::string("\x01\x00", 2) + "C:\\" + req.name + "." + req.extension + std::string(1, '\0');
    // Rounded up to whole paragraphs: for TORLEK.EXE, 33 + 2 + 13 + 1 = 49 bytes take 4.
    uint16_t env_paras = (uint16_t)((env.size() + 15) / 16);
    DosArena::Result e = arena.Allocate(env_paras, 0xFFFF);
    if (e.error) {
        *error = "not enough conventional memory for the environment";
        return false;
    }
    mem.Write((uint32_t)e.seg * 16, env.data(), env.size());

    DosArena::Result probe = arena.Allocate(0xFFFF, 0xFFFF);  // fails: tells the largest block
    uint32_t largest = probe.error ? probe.largest : 0xFFFF;
    // If the probe succeeds it holds the memory the program needs, so it is given back at once.
    if (!probe.error) arena.Free(probe.seg);
    if (largest < req.min_paras) {
        *error = "not enough conventional memory: the program needs " + std::to_string(req.min_paras) +
                 " paragraphs, " + std::to_string(largest) + " are free";
        // Without this the environment would stay allocated after a failed start.
        arena.Free(e.seg);
        return false;
    }
    // A maximum below the minimum is raised to it, then capped by the free block: 0xFFFF wanted
    // with 0x9000 free gives 0x9000.
    uint16_t size = (uint16_t)std::min<uint32_t>(std::max(req.max_paras, req.min_paras), largest);
    DosArena::Result b = arena.Allocate(size, 0xFFFF);
    uint16_t psp = b.seg;
    // The environment was allocated before the PSP's segment was known, so its owner is set only
    // now.
    arena.SetOwner(e.seg, psp);
    arena.SetOwner(psp, psp);
    std::string mcb_name = req.name.substr(0, 8);
    arena.SetName(e.seg, mcb_name);
    arena.SetName(psp, mcb_name);

    uint32_t p = (uint32_t)psp * 16;
    // Must come before the writes below; fields they skip stay zero.
    mem.Fill(p, 0, 0x100);
    mem.Write16(p + 0x00, 0x20CD);                     // INT 20h
    mem.Write16(p + 0x02, (uint16_t)(psp + size));     // first segment past the block
    mem.Write32(p + 0x0A, mem.Read32(layout::kIvt + 0x22 * 4));
    mem.Write32(p + 0x0E, mem.Read32(layout::kIvt + 0x23 * 4));
    mem.Write32(p + 0x12, mem.Read32(layout::kIvt + 0x24 * 4));
    mem.Write16(p + 0x16, psp);                        // parent: itself, as the shell's
    // Handles 0-2 share the console's entry, 3 is the auxiliary device, 4 the printer; 0xFF marks
    // a free slot.
    static const uint8_t kJft[20] = {1, 1, 1, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    mem.Write(p + 0x18, kJft, sizeof kJft);
    mem.Write16(p + 0x2C, e.seg);
    mem.Write16(p + 0x32, 20);
    // Far pointer to the handle table at PSP:18h, segment in the high word.
    mem.Write32(p + 0x34, (uint32_t)psp << 16 | 0x18);
    mem.Write32(p + 0x38, 0xFFFFFFFFu);
    mem.Write8(p + 0x50, 0xCD);                        // INT 21h; RETF
    mem.Write8(p + 0x51, 0x21);
    mem.Write8(p + 0x52, 0xCB);
    // The drive byte before each blank name stays 0 from the fill.
    for (uint32_t fcb : {0x5Cu, 0x6Cu}) mem.Fill(p + fcb + 1, ' ', 11);
    mem.Write8(p + 0x80, (uint8_t)tail.size());
    mem.Write(p + 0x81, tail.data(), tail.size());
    mem.Write8(p + 0x81 + tail.size(), '\r');

    proc->psp = psp;
    proc->env = e.seg;
    proc->block_paras = size;
    proc->tail = tail;
    dos.set_current_psp(psp, psp);
    return true;
}

}  // namespace torlek::sim
