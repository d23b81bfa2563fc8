// The erase, write and verify passes over the block table: the main BIOS
// blocks, then the boot block. Blocks that already equal the image are left
// alone unless every block is to be programmed.
#include "biosinfo.h"
#include "cmdline.h"
#include "dos/memmgr.h"
#include "flash/flash.h"
#include "flash/keep.h"
#include "flash/phases.h"
#include "flash/regions.h"
#include "mem/xmem.h"

farptr_t SameBlocks;

namespace {

uint16_t CurBlockNum;
uint32_t BlockAddr;
uint32_t BlockSize;

void SetBlock(uint16_t i) {
    CurBlockNum = i;
    BlockAddr = BlockStart(i);
    BlockSize = BlockSizeOf(i);
}

// The image's bytes of the current block into TempRomFileBuf.
void FetchBlock() {
    uint32_t FileOffset = BlockAddr - g_RomDisp;
    FetchImage(TempRomFileBuf, FileOffset, BlockSize);
}

bool StopRule() { return g_PROGRAM_BOOT_BLOCK && IsBlockBootBlock(BlockAddr); }
bool NvramRule() { return !g_PROGRAM_NVRAM && IsBlockNvram(BlockAddr); }
bool BootRule() { return !g_PROGRAM_BOOT_BLOCK && IsBlockBootBlock(BlockAddr); }
bool DescriptorRule() { return !g_PROGRAM_IFDBLOCK && IsiFDBlock(BlockAddr); }
bool MeRule() { return !g_PROGRAM_MEBLOCK && IsiFDBlock(BlockAddr); }

// Whether the current block number is among the first `positions` entries of
// SameBlocks (a free position holds 0xFF).
bool InSameBlocks(uint16_t positions) {
    uint8_t num = (uint8_t)CurBlockNum;
    for (uint8_t i = 0; i < positions; ++i) {
        uint8_t b = FarRead8(FarAdd(SameBlocks, i));
        if (b == num && b != 0xFF) return true;
        if (i == 0xFF) break;
    }
    return false;
}

[[noreturn]] void BlockError(uint8_t code, const char* what) {
    FatalError(code, "%s: 0x%08lX\n", what, (unsigned long)BlockAddr);
}

// The erase step of both erase passes for the current (selected) block: a
// block that already equals the image is noted in SameBlocks at *TempBlocks
// and left alone, unless every block is to be programmed; any other is erased.
void CompareOrErase(CallBackFn_T display, uint16_t* TempBlocks) {
    FetchBlock();
    if (!g_PROGRAM_ALL_BLOCK && VerifyBlk(BlockAddr, BlockSize, TempRomFileBuf, display)) {
        FarWrite8(FarAdd(SameBlocks, (*TempBlocks)++), (uint8_t)CurBlockNum);
        return;
    }
    KeepBeforeErase(BlockAddr, BlockSize);
    if (!EraseBlk(BlockAddr, BlockSize, g_PROGRAM_ALL_BLOCK ? display : nullptr))
        BlockError(ERROR_ERASE_FLASH, "Unable to erase block");
}

}  // namespace

void AllocSameBlocks(void) {
    SameBlocks = AllocMem(NumBlocks());
    if (SameBlocks == FAR_NULL) FatalError(ERROR_MEM_ALLOC, "Out of memory\n");
    FarFill(SameBlocks, 0xFF, NumBlocks());
}

void FreeSameBlocks(void) { FreeMem(SameBlocks); }

void EraseFlash(void) {
    DisplayEraseProgress(PROGRESS_START, BlockStart(0));
    uint16_t TempBlocks = 0;
    for (uint16_t i = 0; i < NumBlocks(); ++i) {
        SetBlock(i);
        if (StopRule()) break;
        if (NvramRule() || BootRule() || MeRule()) continue;
        CompareOrErase(DisplayEraseProgress, &TempBlocks);
    }
    DisplayEraseProgress(PROGRESS_END, g_RomSize);
}

void UpdateFlash(void) {
    DisplayWriteProgress(PROGRESS_START, BlockStart(0));
    for (uint16_t i = 0; i < NumBlocks(); ++i) {
        SetBlock(i);
        FetchBlock();
        if (StopRule()) break;
        if (!g_PROGRAM_ALL_BLOCK && InSameBlocks(NumBlocks())) continue;
        if (NvramRule() || BootRule() || MeRule()) continue;
        if (!WriteBlk(BlockAddr, BlockSize, TempRomFileBuf, DisplayWriteProgress))
            BlockError(ERROR_WRITE_FLASH, "Unable to write block");
    }
    DisplayWriteProgress(PROGRESS_END, g_RomSize);
}

void VerifyFlash(void) {
    DisplayVerifyProgress(PROGRESS_START, BlockStart(0));
    for (uint16_t i = 0; i < NumBlocks(); ++i) {
        SetBlock(i);
        FetchBlock();
        if (StopRule()) break;
        if (NvramRule() || BootRule() || DescriptorRule() || MeRule()) continue;
        if (!VerifyBlk(BlockAddr, BlockSize, TempRomFileBuf, DisplayVerifyProgress))
            BlockError(ERROR_VERIFY_FLASH, "Block data does not match file");
    }
    DisplayVerifyProgress(PROGRESS_END, g_RomSize);
}

void EraseBootBlock(void) {
    DisplayEraseBBProgress(PROGRESS_START, BlockStart(0));
    FarFill(SameBlocks, 0xFF, NumBlocks());
    uint16_t TempBlocks = 0;
    for (uint16_t i = 0; i < NumBlocks(); ++i) {
        SetBlock(i);
        if (!IsBlockBootBlock(BlockAddr)) continue;
        CompareOrErase(DisplayEraseBBProgress, &TempBlocks);
    }
    DisplayEraseBBProgress(PROGRESS_END, g_RomSize);
}

void UpdateBootBlock(void) {
    DisplayWriteBBProgress(PROGRESS_START, BlockStart(0));
    for (uint16_t i = 0; i < NumBlocks(); ++i) {
        SetBlock(i);
        FetchBlock();
        if (!IsBlockBootBlock(BlockAddr)) continue;
        if (!g_PROGRAM_ALL_BLOCK && InSameBlocks(NumBootBlocks())) continue;
        if (VerifyBlk(BlockAddr, BlockSize, TempRomFileBuf, DisplayWriteBBProgress)) continue;
        if (!WriteBlk(BlockAddr, BlockSize, TempRomFileBuf, nullptr))
            BlockError(ERROR_WRITE_FLASH, "Unable to write block");
    }
    DisplayWriteBBProgress(PROGRESS_END, g_RomSize);
}

void VerifyBootBlock(void) {
    DisplayVerifyBBProgress(PROGRESS_START, BlockStart(0));
    for (uint16_t i = 0; i < NumBlocks(); ++i) {
        SetBlock(i);
        FetchBlock();
        if (!IsBlockBootBlock(BlockAddr)) continue;
        if (!VerifyBlk(BlockAddr, BlockSize, TempRomFileBuf, DisplayVerifyBBProgress))
            BlockError(ERROR_VERIFY_FLASH, "Block data does not match file");
    }
    DisplayVerifyBBProgress(PROGRESS_END, g_RomSize);
}
