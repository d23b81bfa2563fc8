// The ROM file: opening it, and the checks against the running BIOS before
// anything is read into memory: its size, and the ROM ID in its boot-block range.
#include "biosinfo.h"
#include "cmdline.h"
#include "dos/memmgr.h"
#include "errcode.h"
#include "fileio.h"
#include "flash/facts.h"
#include "flash/flash.h"
#include "flash/refusal.h"
#include "flash/regions.h"
#include "flash/romchecks.h"

RtFile* pRomFile;

uint16_t OpenROMFile(void) {
    pRomFile = FLASH_OpenFile(g_Facts.RomFileName, 0);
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
    PlanTable_T t;
    ReadPlanTable(&t);
    uint32_t FileOffset, BlockSize;
    if (!RomIdRange(&t, g_RomDisp, &FileOffset, &BlockSize)) return NO_FLASH_ERROR;

    // The range is read 4 KB at a time through one small buffer, whatever its
    // size. The ROM ID may be found at any offset from 0 to BlockSize - 9,
    // across chunks: the last 4 bytes of each piece are looked at again with
    // the next.
    const uint32_t kChunk = 4096;
    farptr_t RomFileBuf = AllocMem(BlockSize < kChunk ? BlockSize : kChunk);
    if (RomFileBuf == FAR_NULL) {
        SetErr(REFUSAL_TEXT(OUT_OF_MEMORY));
        return REFUSAL_CODE(OUT_OF_MEMORY);
    }
    bool found = false;
    uint8_t piece[4 + 512];
    uint32_t have = 0, base = 0;  // bytes in piece, and the range offset of piece[0]
    for (uint32_t TempSize = 0; TempSize < BlockSize;) {
        uint32_t TempBlockSize = BlockSize - TempSize < kChunk ? BlockSize - TempSize : kChunk;
        if (FLASH_ReadFile(pRomFile, FileOffset + TempSize, TempBlockSize, RomFileBuf) != TempBlockSize) {
            FreeMem(RomFileBuf);
            SetErr(REFUSAL_TEXT(READ_FILE));
            return REFUSAL_CODE(READ_FILE);
        }
        for (uint32_t q = 0; g_ROMID_CHECK && !found && q < TempBlockSize; q += 512) {
            uint32_t n = TempBlockSize - q < 512 ? TempBlockSize - q : 512;
            FarGet(piece + have, FarAdd(RomFileBuf, q), (uint16_t)n);
            have += n;
            for (uint32_t i = 0; i + 5 <= have && base + i + 9 <= BlockSize && !found; ++i)
                found = RtMemCmp(piece + i, g_RomId, 5) == 0;
            uint32_t keep = have < 4 ? have : 4;
            for (uint32_t k = 0; k < keep; ++k) piece[k] = piece[have - keep + k];
            base += have - keep;
            have = keep;
        }
        TempSize += TempBlockSize;
    }
    ErrCode result = NO_FLASH_ERROR;
    if (g_ROMID_CHECK && !found) {
        SetErr(REFUSAL_TEXT(ROM_ID));
        result = REFUSAL_CODE(ROM_ID);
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
        SetErr(REFUSAL_TEXT(ROM_SIZE));
        PrintErr();
        return REFUSAL_CODE(ROM_SIZE);
    }
    ErrCode r = ChecksumRomFileBootBlock();
    if (r.Failed()) {
        PrintErr();
        return r;
    }
    CloseROMFile();
    return NO_FLASH_ERROR;
}
