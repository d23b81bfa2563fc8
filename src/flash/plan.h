// Which blocks an update erases, writes and verifies: one pure function of the
// block table, the regions, the options and the blocks that already equal the
// image. The program's passes (update.cpp) carry out what it returns; host
// tools call the same function to tell a user what a run would do.
//
// Nothing here touches the machine: plain values in, plain values out.
#ifndef TORLEK_PLAN_H
#define TORLEK_PLAN_H

#include <stdint.h>

// Entries of the BIOS's block table.
#define PLAN_MAX_BLOCKS 32

// The block table, as values: its last NumBootBlocks entries are the boot
// blocks.
struct PlanTable_T {
    uint16_t NumBlocks;  // at most PLAN_MAX_BLOCKS
    uint16_t NumBootBlocks;
    uint32_t StartAddr[PLAN_MAX_BLOCKS];
    uint32_t Size[PLAN_MAX_BLOCKS];
};

// The regions an update treats apart. Every end is exclusive; all zero when the
// BIOS publishes no descriptor.
struct PlanRegions_T {
    uint16_t MiscNumBlocks;  // entries of the extra table; its entry 0 starts the NVRAM
    uint32_t NvramStart;     // StartAddr of that entry
    uint32_t NRamSize;
    uint32_t iFDStart, iFDEnd;
    uint32_t MEStart, MEEnd;
    uint32_t NonCriticalStart, NonCriticalEnd;
};

// The options that select blocks (non-zero: set).
struct PlanOptions_T {
    uint8_t MainBios;   // /P (the default): the main BIOS passes run
    uint8_t BootBlock;  // /B: the boot-block passes run; the main passes stop at the first boot block
    uint8_t Nvram;      // /N: NVRAM blocks too
    uint8_t IfdBlock;   // /Fd: the staging takes the descriptor from the file (the plan verifies every block it writes)
    uint8_t MeBlock;    // a changed ME version: descriptor blocks are programmed
    uint8_t AllBlock;   // /A: no comparison, every selected block is erased and written
};

// What the staged image is like, entry by entry (bit i: entry i).
struct PlanImage_T {
    uint32_t Equal;  // the flash already holds the image's bytes
    uint32_t Blank;  // the image's bytes are all FFh, as an erased block holds them
};

// What a pass does to one entry.
enum {
    PLAN_SKIP = 0,           // passed over
    PLAN_COMPARE_ERASE = 1,  // compared with the image; erased when it differs
    PLAN_ERASE = 2,          // erased without a comparison
    PLAN_WRITE = 3,          // written
    PLAN_COMPARE_WRITE = 4,  // compared with the image; written when it differs
    PLAN_VERIFY = 5,         // read back and compared; a difference is an error
};

// The passes, in the order a run makes them.
enum {
    PLAN_ERASE_MAIN = 0,
    PLAN_WRITE_MAIN,
    PLAN_VERIFY_MAIN,
    PLAN_ERASE_BOOT,
    PLAN_WRITE_BOOT,
    PLAN_VERIFY_BOOT,
    PLAN_PASSES
};

struct PlanPass_T {
    uint8_t Runs;      // the pass is made
    uint16_t Visited;  // the pass stops before this entry (NumBlocks: it visits all)
    uint8_t Step[PLAN_MAX_BLOCKS];
};

struct Plan_T {
    uint8_t Valid;  // 0: the table has more entries than PLAN_MAX_BLOCKS, nothing planned
    PlanPass_T Pass[PLAN_PASSES];
    // What the steps come to for the image described (bit i: entry i).
    uint32_t Erase;   // erased by one of the erase passes
    uint32_t Write;   // written
    uint32_t Verify;  // read back and compared
    uint32_t Kept;    // compared, found equal, and left as it is
};

// The region tests, by a block's start address. Ranges are half-open; a boot
// block is an entry among the last NumBootBlocks whose start equals the address.
uint16_t PlanInRange(uint32_t Start, uint32_t End, uint32_t CurBlock);
uint16_t PlanIsNvram(const PlanRegions_T* r, uint32_t CurBlock);
uint16_t PlanIsBootBlock(const PlanTable_T* t, uint32_t CurBlock);

// The corrections of a table whose every block is at least 64 KB: the boot-block
// count from the boot-block size (in 64 KB units), and the NVRAM start so that
// the NVRAM ends where the boot block begins at the top of the ROM. Returns what
// it changed (PLAN_FIXED_*).
#define PLAN_FIXED_BOOT_COUNT 1u
#define PLAN_FIXED_NVRAM_START 2u
uint16_t PlanCorrectTables(PlanTable_T* t, PlanRegions_T* r, uint32_t RomDisp, uint32_t RomSize,
                           uint32_t BBlockSize);

// Whether a block table, as the corrections left it, describes a flash part the
// passes can work on: 1 to PLAN_MAX_BLOCKS entries, each non-empty, in rising
// order without gap or overlap, all inside the ROM (RomDisp up to RomDisp +
// RomSize), and no more boot blocks than entries. 1 when it does.
uint16_t PlanTableUsable(const PlanTable_T* t, uint32_t RomDisp, uint32_t RomSize);

// The plan of a run.
void MakePlan(const PlanTable_T* t, const PlanRegions_T* r, const PlanOptions_T* o, const PlanImage_T* img,
              Plan_T* plan);

#endif
