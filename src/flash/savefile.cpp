// Saving the flash into a file in ROM-file layout: the byte at flash address A
// lands at file offset A - g_RomDisp.
#include "biosinfo.h"
#include "cmdline.h"
#include "dos/memmgr.h"
#include "errcode.h"
#include "fileio.h"
#include "flash/flash.h"

namespace {

RtFile* pSaveFile;

// The file's length: the end of the block that ends last.
uint32_t SaveSize() {
    uint32_t end = 0;
    for (uint16_t i = 0; i < NumBlocks(); ++i) {
        uint32_t e = BlockStart(i) - g_RomDisp + BlockSizeOf(i);
        if (e > end) end = e;
    }
    return end;
}

// Refuses a save that the disk has no room for, before the flash is read and
// before an existing file of that name is emptied; that file's own clusters
// count as room. A drive DOS does not know is left to the create to report.
void CheckDiskSpace() {
    const char* name = g_SaveFileName;
    uint8_t drive = 0;
    if (name[0] && name[1] == ':') drive = (uint8_t)(RtToUpper(name[0]) - 'A' + 1);
    uint32_t free_clusters, cluster;
    if (!RtDiskFree(drive, &free_clusters, &cluster) || cluster == 0) return;
    uint32_t need = SaveSize();
    uint32_t have = free_clusters;
    if (RtFile* old = FLASH_OpenFile(name, 0)) {
        uint32_t size = FLASH_GetFileSize(old);
        FLASH_CloseFile(old);
        have += size / cluster + (size % cluster != 0);
    }
    if (need / cluster + (need % cluster != 0) > have)
        FatalError(ERROR_WRITE_FILE, "Not enough free disk space: the output file needs %lu bytes\n",
                   (unsigned long)need);
}

// A save that fails leaves no file behind that could pass for a whole one.
[[noreturn]] void SaveFailed(ErrCode code, const char* message) {
    FLASH_CloseFile(pSaveFile);
    RtRemove(g_SaveFileName);
    if (message) FatalError(code, "%s", message);
    KROExit(code);
}

[[noreturn]] void ReadFailed(uint32_t BlockAddr) {
    FLASH_CloseFile(pSaveFile);
    RtRemove(g_SaveFileName);
    FatalError(ERROR_READ_FLASH, "Unable to read block: 0x%08lX\n", (unsigned long)BlockAddr);
}

}  // namespace

void SaveFlashToFile(void) {
    CheckDiskSpace();
    pSaveFile = FLASH_CreateFile(g_SaveFileName);
    if (!pSaveFile) FatalError(ERROR_OPEN_OUT_FILE, "Unable to create output file\n");
    DisplayReadProgress(PROGRESS_START, BlockStart(0));
    uint16_t n = NumBlocks();
    for (uint16_t CurBlockNum = 0; CurBlockNum < n; ++CurBlockNum) {
        uint32_t BlockAddr = BlockStart(CurBlockNum);
        uint32_t BlockSize = BlockSizeOf(CurBlockNum);
        // A block larger than 64 KB is read and written a window at a time.
        uint32_t window = BlockSize < 0x10000u ? BlockSize : 0x10000u;
        farptr_t RomFileBuf = AllocMem(window);
        if (RomFileBuf == FAR_NULL) SaveFailed(ERROR_MEM_ALLOC, "Out of memory\n");
        uint32_t FileOffset = BlockAddr - g_RomDisp;
        // A range that is not whole kilobytes is refused before any command.
        if (BlockSize % SMI_XFER_SIZE) ReadFailed(BlockAddr);
        for (uint32_t done = 0; done < BlockSize; done += window) {
            uint32_t part = BlockSize - done < window ? BlockSize - done : window;
            if (!ReadBlk(BlockAddr + done, part, RomFileBuf, DisplayReadProgress)) ReadFailed(BlockAddr);
            uint32_t TempBlockSize = 4096;
            for (uint32_t TempSize = 0; TempSize < part; TempSize += TempBlockSize) {
                if (TempSize + TempBlockSize > part) TempBlockSize = part - TempSize;
                if (FLASH_WriteFile(pSaveFile, FileOffset + done + TempSize, TempBlockSize,
                                    FarAdd(RomFileBuf, TempSize)) < TempBlockSize)
                    SaveFailed(ERROR_WRITE_FILE, "Unable to write to disk\n");
            }
        }
        if (!FreeMem(RomFileBuf)) SaveFailed(ERROR_MEM_FREE, nullptr);
    }
    FLASH_CloseFile(pSaveFile);
    DisplayReadProgress(PROGRESS_END, g_RomSize);
}
