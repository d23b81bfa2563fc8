// DOS's memory arena: the chain of memory control blocks in conventional
// memory, kept in the board's memory exactly as DOS keeps it (so a program that
// walks or damages the chain sees what it would see under DOS).
//
// A block of N paragraphs at segment S has its control block at S-1:
//   +0 'M' (more follow) or 'Z' (last), +1 owner PSP (0 = free), +3 N, +8 name.
#ifndef TORLEK_SIM_DOS_ARENA_H
#define TORLEK_SIM_DOS_ARENA_H

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/phys_mem.h"

namespace torlek::sim {

namespace dos_error {
constexpr uint16_t kInvalidFunction = 0x01;
constexpr uint16_t kFileNotFound = 0x02;
constexpr uint16_t kPathNotFound = 0x03;
constexpr uint16_t kTooManyOpenFiles = 0x04;
constexpr uint16_t kAccessDenied = 0x05;
constexpr uint16_t kInvalidHandle = 0x06;
constexpr uint16_t kArenaTrashed = 0x07;
constexpr uint16_t kNotEnoughMemory = 0x08;
constexpr uint16_t kInvalidBlock = 0x09;
constexpr uint16_t kInvalidFormat = 0x0B;
constexpr uint16_t kInvalidAccess = 0x0C;
constexpr uint16_t kWriteFault = 0x1D;
constexpr uint16_t kReadFault = 0x1E;
}  // namespace dos_error

class DosArena {
public:
    struct Block {
        uint16_t mcb;    // segment of the control block
        uint16_t owner;  // 0 = free
        uint16_t paras;
        bool last;
        uint16_t seg() const { return (uint16_t)(mcb + 1); }
    };
    struct Result {
        uint16_t error = 0;    // 0 = success, else a DOS error code
        uint16_t seg = 0;      // allocation: the block's segment
        uint16_t largest = 0;  // on kNotEnoughMemory: the most that can be had
    };

    // The arena from `first_mcb` up to (not including) segment `top`.
    DosArena(PhysMem& mem, uint16_t first_mcb, uint16_t top);

    // One free block over the whole arena.
    void Init();

    // INT 21h 48h: first fit, free neighbours merged on the way.
    Result Allocate(uint16_t paras, uint16_t owner);
    // INT 21h 49h.
    uint16_t Free(uint16_t seg);
    // INT 21h 4Ah: grows into following free blocks or shrinks. When it cannot
    // grow as far as asked, the block is made as large as it can be (as DOS does)
    // and `largest` says how large that is.
    Result Resize(uint16_t seg, uint16_t paras);

    // The chain as it is; false (and `error` = arena trashed) when broken.
    bool Walk(std::vector<Block>* blocks) const;
    // Paragraphs of the blocks owned by `owner`.
    uint32_t HeldBy(uint16_t owner) const;
    // Whether `seg` starts a block of the chain.
    bool IsBlock(uint16_t seg) const;
    // Names a block as DOS 4+ does for a program (8 characters, unterminated if 8).
    void SetName(uint16_t seg, const std::string& name);
    void SetOwner(uint16_t seg, uint16_t owner);

    uint16_t first_mcb() const { return first_; }
    uint16_t top() const { return top_; }

private:
    Block ReadMcb(uint16_t mcb) const;
    void WriteMcb(uint16_t mcb, uint8_t sig, uint16_t owner, uint16_t paras);
    // Merges the free blocks that follow the free block at `mcb` into it.
    void MergeFreeAfter(uint16_t mcb);
    // Cuts the block at `mcb` to `paras`, the rest becoming a free block.
    void Split(uint16_t mcb, uint16_t paras);

    PhysMem& mem_;
    uint16_t first_;
    uint16_t top_;
};

}  // namespace torlek::sim

#endif
