#include "sim/dos/dos_arena.h"

#include <algorithm>

namespace torlek::sim {

DosArena::DosArena(PhysMem& mem, uint16_t first_mcb, uint16_t top)
    : mem_(mem), first_(first_mcb), top_(top) {}

DosArena::Block DosArena::ReadMcb(uint16_t mcb) const {
    uint32_t at = (uint32_t)mcb * 16;
    uint8_t sig = const_cast<PhysMem&>(mem_).Read8(at);
    Block b;
    b.mcb = mcb;
    b.owner = const_cast<PhysMem&>(mem_).Read16(at + 1);
    b.paras = const_cast<PhysMem&>(mem_).Read16(at + 3);
    b.last = sig == 'Z';
    if (sig != 'M' && sig != 'Z') b.mcb = 0;  // not a control block
    return b;
}

void DosArena::WriteMcb(uint16_t mcb, uint8_t sig, uint16_t owner, uint16_t paras) {
    uint32_t at = (uint32_t)mcb * 16;
    mem_.Write8(at, sig);
    mem_.Write16(at + 1, owner);
    mem_.Write16(at + 3, paras);
}

void DosArena::Init() {
    WriteMcb(first_, 'Z', 0, (uint16_t)(top_ - first_ - 1));
    mem_.Fill((uint32_t)first_ * 16 + 5, 0, 11);
}

bool DosArena::Walk(std::vector<Block>* blocks) const {
    blocks->clear();
    uint32_t mcb = first_;
    // Each block takes at least one paragraph, so the chain cannot be longer
    // than the arena: a loop in a damaged chain ends here too.
    for (uint32_t steps = 0; steps <= (uint32_t)(top_ - first_); ++steps) {
        if (mcb >= top_) return false;
        Block b = ReadMcb((uint16_t)mcb);
        if (b.mcb == 0) return false;
        uint32_t next = mcb + 1 + b.paras;
        if (next > top_) return false;
        blocks->push_back(b);
        if (b.last) return next == top_;
        mcb = next;
    }
    return false;
}

void DosArena::MergeFreeAfter(uint16_t mcb) {
    Block b = ReadMcb(mcb);
    while (!b.last) {
        Block n = ReadMcb((uint16_t)(mcb + 1 + b.paras));
        if (n.mcb == 0 || n.owner != 0) break;
        uint32_t paras = (uint32_t)b.paras + 1 + n.paras;
        b.paras = (uint16_t)paras;
        b.last = n.last;
        WriteMcb(mcb, b.last ? 'Z' : 'M', b.owner, b.paras);
    }
}

void DosArena::Split(uint16_t mcb, uint16_t paras) {
    Block b = ReadMcb(mcb);
    if (b.paras <= paras) return;
    uint16_t rest = (uint16_t)(b.mcb + 1 + paras);
    WriteMcb(rest, b.last ? 'Z' : 'M', 0, (uint16_t)(b.paras - paras - 1));
    mem_.Fill((uint32_t)rest * 16 + 5, 0, 11);
    WriteMcb(mcb, 'M', b.owner, paras);
}

DosArena::Result DosArena::Allocate(uint16_t paras, uint16_t owner) {
    Result res;
    std::vector<Block> chain;
    if (!Walk(&chain)) {
        res.error = dos_error::kArenaTrashed;
        return res;
    }
    uint16_t largest = 0;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (chain[i].owner != 0) continue;
        MergeFreeAfter(chain[i].mcb);
        Block b = ReadMcb(chain[i].mcb);
        // Skip the blocks that were merged into this one.
        while (i + 1 < chain.size() && chain[i + 1].mcb <= b.mcb + b.paras) ++i;
        if (b.paras >= paras) {
            Split(b.mcb, paras);
            WriteMcb(b.mcb, ReadMcb(b.mcb).last ? 'Z' : 'M', owner, paras);
            res.seg = b.seg();
            return res;
        }
        largest = std::max(largest, b.paras);
    }
    res.error = dos_error::kNotEnoughMemory;
    res.largest = largest;
    return res;
}

bool DosArena::IsBlock(uint16_t seg) const {
    std::vector<Block> chain;
    if (!Walk(&chain)) return false;
    for (const Block& b : chain)
        if (b.seg() == seg) return true;
    return false;
}

uint16_t DosArena::Free(uint16_t seg) {
    std::vector<Block> chain;
    if (!Walk(&chain)) return dos_error::kArenaTrashed;
    for (const Block& b : chain)
        if (b.seg() == seg) {
            WriteMcb(b.mcb, b.last ? 'Z' : 'M', 0, b.paras);
            return 0;
        }
    return dos_error::kInvalidBlock;
}

DosArena::Result DosArena::Resize(uint16_t seg, uint16_t paras) {
    Result res;
    std::vector<Block> chain;
    if (!Walk(&chain)) {
        res.error = dos_error::kArenaTrashed;
        return res;
    }
    const Block* found = nullptr;
    for (const Block& b : chain)
        if (b.seg() == seg) found = &b;
    if (!found) {
        res.error = dos_error::kInvalidBlock;
        return res;
    }
    uint16_t mcb = found->mcb;
    uint16_t owner = found->owner;
    // Take in the free blocks behind it, then cut back to what is wanted.
    WriteMcb(mcb, found->last ? 'Z' : 'M', 0, found->paras);
    MergeFreeAfter(mcb);
    Block b = ReadMcb(mcb);
    WriteMcb(mcb, b.last ? 'Z' : 'M', owner, b.paras);
    if (b.paras >= paras) {
        Split(mcb, paras);
        res.seg = seg;
        return res;
    }
    res.error = dos_error::kNotEnoughMemory;
    res.largest = b.paras;
    return res;
}

uint32_t DosArena::HeldBy(uint16_t owner) const {
    std::vector<Block> chain;
    Walk(&chain);
    uint32_t n = 0;
    for (const Block& b : chain)
        if (b.owner == owner) n += b.paras;
    return n;
}

void DosArena::SetName(uint16_t seg, const std::string& name) {
    uint32_t at = ((uint32_t)seg - 1) * 16 + 8;
    for (size_t i = 0; i < 8; ++i) mem_.Write8(at + i, i < name.size() ? (uint8_t)name[i] : 0);
}

void DosArena::SetOwner(uint16_t seg, uint16_t owner) { mem_.Write16(((uint32_t)seg - 1) * 16 + 1, owner); }

}  // namespace torlek::sim
