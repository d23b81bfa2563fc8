// The ROM file: opening it, and the checks against the running BIOS before
// anything is read into memory: its size, and the ROM ID in its boot-block range.
#include "biosinfo.h"
#include "cmdline.h"
#include "dos/memmgr.h"
#include "fileio.h"
#include "flash/flash.h"

RtFile* pRomFile;
uint32_t RomFileSize;

uint16_t OpenROMFile(void) {
    pRomFile = FLASH_OpenFile(g_RomFileName, 0);
    return pRomFile != nullptr;
}

uint16_t CloseROMFile(void) {
    if (pRomFile) FLASH_CloseFile(pRomFile);
    pRomFile = nullptr;
    return 1;
}

uint16_t ValidateRomFileSize(void) {
    RomFileSize = FLASH_GetFileSize(pRomFile);
    return RomFileSize == g_RomSize;
}

ErrCode ChecksumRomFileBootBlock(void) {
    uint16_t boot = NumBootBlocks();
    if (boot == 0) return NO_FLASH_ERROR;
    uint16_t n = NumBlocks();
    // A table that names more boot blocks than blocks has no boot-block range
    // to read: it is treated as the whole table.
    uint16_t first = boot <= n ? (uint16_t)(n - boot) : 0;
    uint32_t BlockAddr = BlockStart(first);
    uint32_t BlockSize = 0;
    for (uint16_t i = first; i < n; ++i) BlockSize += BlockSizeOf(i);
    uint32_t FileOffset = BlockAddr - g_RomDisp;

    farptr_t RomFileBuf = AllocMem(BlockSize);
    if (RomFileBuf == FAR_NULL) {
        SetErr("Out of memory\n");
        return ERROR_MEM_ALLOC;
    }
    for (uint32_t TempSize = 0; TempSize < BlockSize;) {
        uint32_t TempBlockSize = BlockSize - TempSize < 4096 ? BlockSize - TempSize : 4096;
        if (FLASH_ReadFile(pRomFile, FileOffset + TempSize, TempBlockSize, FarAdd(RomFileBuf, TempSize)) !=
            TempBlockSize) {
            FreeMem(RomFileBuf);
            SetErr("Unable to read from disk\n");
            return ERROR_READ_FILE;
        }
        TempSize += TempBlockSize;
    }
    ErrCode result = NO_FLASH_ERROR;
    if (g_ROMID_CHECK) {
        // The first five characters of the ROM ID, NULs included, at any offset
        // from 0 to BlockSize - 9.
        bool found = false;
        uint8_t window[5];
        for (uint32_t off = 0; off + 9 <= BlockSize && !found; ++off) {
            FarGet(window, FarAdd(RomFileBuf, off), 5);
            found = RtMemCmp(window, g_RomId, 5) == 0;
        }
        if (!found) {
            SetErr("ROM file ROMID is not compatible with existing BIOS ROMID.");
            result = ERROR_WRONG_ROM_FILE_ID;
        }
    }
    FreeMem(RomFileBuf);
    return result;
}

ErrCode ValidateRomFile(void) {
    if (!OpenROMFile()) {
        SetErr("Unable to open ROM file.");
        PrintErr();
        return ERROR_OPEN_IN_FILE;
    }
    if (!ValidateRomFileSize()) {
        SetErr("ROM file size does not match existing BIOS size.");
        PrintErr();
        return ERROR_WRONG_ROM_FILE_SIZE;
    }
    ErrCode r = ChecksumRomFileBootBlock();
    if (r.Failed()) {
        PrintErr();
        return r;
    }
    CloseROMFile();
    return NO_FLASH_ERROR;
}
