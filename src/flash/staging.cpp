// Staging the ROM file in extended memory, 4 KB at a time, with the current
// flash contents kept for the descriptor, ME and non-critical regions unless an
// option or a changed ME version says otherwise.
#include "biosinfo.h"
#include "cmdline.h"
#include "dos/memmgr.h"
#include "errcode.h"
#include "fileio.h"
#include "flash/flash.h"
#include "flash/imagecheck.h"
#include "flash/keep.h"
#include "flash/oem.h"
#include "flash/phases.h"
#include "flash/refusal.h"
#include "flash/runlog.h"
#include "flash/regions.h"
#include "flash/romchecks.h"
#include "mem/xmem.h"

uint8_t g_BiosBinMEVer;
uint32_t g_MEReversionChange;
uint32_t MEAreaUpdated;

namespace {

const uint32_t kChunk = STAGE_CHUNK;

// The ROM file for the ME version scan, read as many whole 4 KB chunks at a
// time as TempRomFileBuf holds (up to 64 KB: a 16 MB file in 240 reads, not
// 3,840); the scan reads inside one chunk, or the version byte alone.
// held_len: the bytes of the window at held_start that were read, plus one; 0
// before the first read.
uint32_t held_start, held_len;

// The n bytes at off in the window (read anew when off lies outside it): the
// offset of the first in the window, FFFFFFFFh when they were not all read.
uint32_t Held(uint32_t off, uint32_t n) {
    uint32_t window = TempRomFileBufSize & ~(kChunk - 1);
    if (off - held_start >= window || held_len == 0) {
        held_start = off & ~(kChunk - 1);
        held_len = FLASH_ReadFile(pRomFile, held_start, window, TempRomFileBuf) + 1;
    }
    uint32_t rel = off - held_start;
    return rel + n >= held_len ? 0xFFFFFFFFu : rel;
}

bool FileSource(void*, uint32_t off, uint8_t* dst, uint32_t n) {
    uint32_t rel = Held(off, n);
    if (rel == 0xFFFFFFFFu) return false;
    FarGet(dst, FarAdd(TempRomFileBuf, rel), (uint16_t)n);
    return true;
}

// The scan's byte search, in place in the window.
bool FileFind(void*, uint32_t off, uint32_t n, uint8_t c, uint32_t* at) {
    uint32_t rel = Held(off, n);
    if (rel == 0xFFFFFFFFu) return false;
    *at = off + FarFind(FarAdd(TempRomFileBuf, rel), c, (uint16_t)n);
    return true;
}

void ScanMeVersion() {
    if (!MEINFOSigFound) return;
    held_len = 0;
    ByteSource file = {FileSource, nullptr, RomFileSize};
    MeScan_T scan;
    ScanMeVersions(&file, g_MEVER, &scan, FileFind);
    g_BiosBinMEVer = scan.Version;
    if (scan.Changed) {
        g_MEReversionChange = 1;
    }
}

[[noreturn]] void RebootForMeUpdate() {
    RtPutS("The system will be ready to update after reboot.\n");
    RtPutS("Please flash BIOS again manually after reboot.  \n");
    RtPutS("\n\n");
    RtPutS("Press anykey to reboot ...                      \n");
    RtGetKey();
    QUIB_Control(1);
    MachOutByte(0xCF9, 0x06);
    KROExit(NO_FLASH_ERROR);
}

// The current flash contents at addr into the image. A region whose contents
// are to stay as they are must not be staged from a failed read.
void StageFromFlash(uint32_t off, uint32_t addr, uint32_t size) {
    if (!KeepStageFromRecovery(off, size)) {
        if (!ReadBlk(addr, size, FlashChunkBuf, nullptr))
            FatalError(REFUSAL(READ_FLASH), (unsigned long)addr);
        StoreImage(off, FlashChunkBuf, size);
    }
    KeepNoteOwn(off, size);
}

}  // namespace

void StageRomImage(void) {
    CheckReopenedRomFile();
    if (!KYR_MEM_XMemAllocate(&RomFileBuf, RomFileSize, &Handle)) FatalError(REFUSAL(OUT_OF_MEMORY));
    // The largest block, at least 4 KB and at most 64 KB: a larger block goes
    // through it in windows.
    uint32_t size = 0x1000;
    for (uint16_t i = 0; i < NumBlocks(); ++i)
        if (BlockSizeOf(i) > size) size = BlockSizeOf(i);
    if (size > 0x10000u) size = 0x10000u;
    TempRomFileBufSize = size;
    TempRomFileBuf = AllocMem(size);
    if (TempRomFileBuf == FAR_NULL) FatalError(REFUSAL(OUT_OF_MEMORY));
    FlashChunkBuf = AllocMem(kChunk);
    if (FlashChunkBuf == FAR_NULL) FatalError(REFUSAL(OUT_OF_MEMORY));
    KeepStart();
    DisplayReadFileProgress(PROGRESS_START, 0);

    ScanMeVersion();
    MakeRunPlan();

    PlanRegions_T regions;
    ReadPlanRegions(&regions);
    StageOptions_T so;
    ReadStageOptions(&so);
    for (uint32_t off = 0; off < RomFileSize; off += kChunk) {
        DisplayReadFileProgress(off, RomFileSize);
        uint32_t n = off + kChunk > RomFileSize ? RomFileSize - off : kChunk;
        if (FLASH_ReadFile(pRomFile, off, n, TempRomFileBuf) < n)
            FatalError(REFUSAL(READ_FILE));
        KeepNoteFile(TempRomFileBuf, n);
        LogNoteFile(TempRomFileBuf, n);
        // The flash address is the file offset: staging tests regions there.
        uint8_t src = StageSource(&regions, &so, off);
        if (src != STAGE_FILE) StageFromFlash(off, off, n);
        if (src == STAGE_FLASH_FILE && so.MeFromFile && IsiFDBlock(off) && IsMEBlock(off)) {
            // A dry run asks the BIOS nothing: it never reboots the board.
            if (!g_DRY_RUN && QUIB_Control(2) == 1) RebootForMeUpdate();
            MEAreaUpdated = 1;
        }
        if (src != STAGE_FLASH) StoreImage(off, TempRomFileBuf, n);
    }
    DisplayReadFileProgress(PROGRESS_END, RomFileSize);
    CheckStagedImage();
    KeepCheckUnfinished();
}
