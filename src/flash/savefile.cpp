// Saving the flash into a file in ROM-file layout: the byte at flash address A
// lands at file offset A - g_RomDisp.
#include "biosinfo.h"
#include "cmdline.h"
#include "dos/memmgr.h"
#include "errcode.h"
#include "fileio.h"
#include "flash/flash.h"

void SaveFlashToFile(void) {
    RtFile* pSaveFile = FLASH_CreateFile(g_SaveFileName);
    if (!pSaveFile) FatalError(ERROR_OPEN_OUT_FILE, "Unable to create output file\n");
    DisplayReadProgress(PROGRESS_START, BlockStart(0));
    uint16_t n = NumBlocks();
    for (uint16_t CurBlockNum = 0; CurBlockNum < n; ++CurBlockNum) {
        uint32_t BlockAddr = BlockStart(CurBlockNum);
        uint32_t BlockSize = BlockSizeOf(CurBlockNum);
        // A block larger than 64 KB is read and written a window at a time.
        uint32_t window = BlockSize < 0x10000u ? BlockSize : 0x10000u;
        farptr_t RomFileBuf = AllocMem(window);
        if (RomFileBuf == FAR_NULL) FatalError(ERROR_MEM_ALLOC, "Out of memory\n");
        uint32_t FileOffset = BlockAddr - g_RomDisp;
        // A range that is not whole kilobytes is refused before any command.
        if (BlockSize % SMI_XFER_SIZE)
            FatalError(ERROR_READ_FLASH, "Unable to read block: 0x%08lX\n", (unsigned long)BlockAddr);
        for (uint32_t done = 0; done < BlockSize; done += window) {
            uint32_t part = BlockSize - done < window ? BlockSize - done : window;
            if (!ReadBlk(BlockAddr + done, part, RomFileBuf, DisplayReadProgress))
                FatalError(ERROR_READ_FLASH, "Unable to read block: 0x%08lX\n", (unsigned long)BlockAddr);
            uint32_t TempBlockSize = 4096;
            for (uint32_t TempSize = 0; TempSize < part; TempSize += TempBlockSize) {
                if (TempSize + TempBlockSize > part) TempBlockSize = part - TempSize;
                if (FLASH_WriteFile(pSaveFile, FileOffset + done + TempSize, TempBlockSize,
                                    FarAdd(RomFileBuf, TempSize)) < TempBlockSize)
                    FatalError(ERROR_WRITE_FILE, "Unable to write to disk\n");
            }
        }
        if (!FreeMem(RomFileBuf)) KROExit(ERROR_MEM_FREE);
    }
    FLASH_CloseFile(pSaveFile);
    DisplayReadProgress(PROGRESS_END, g_RomSize);
}
