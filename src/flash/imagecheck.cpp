// The staged image against the validated ROM file (see imagecheck.h). A file
// that changed between the validation and the staging (another file copied
// over it, a disk swapped, a short read) must not reach the flash.
#include "flash/imagecheck.h"

#include "biosinfo.h"
#include "cmdline.h"
#include "errcode.h"
#include "flash/flash.h"
#include "flash/phases.h"
#include "flash/refusal.h"
#include "flash/regions.h"
#include "flash/romchecks.h"

namespace {

[[noreturn]] void FileChanged() { FatalError(REFUSAL(READ_FILE)); }

// The first five characters of the ROM ID at an image offset from `start` to
// `start` + size - 9, as the validation searches the file's boot-block range.
bool RomIdInImage(uint32_t start, uint32_t size) {
    if (size < 9) return false;
    uint32_t last = size - 9;  // the last position searched, relative to start
    uint8_t piece[256 + 4];
    for (uint32_t pos = 0; pos <= last;) {
        uint32_t n = last - pos + 5;  // bytes the remaining positions need
        if (n > TempRomFileBufSize) n = TempRomFileBufSize;
        FetchImage(TempRomFileBuf, start + pos, (n + 3) & ~3u);
        for (uint32_t base = 0; base + 5 <= n; base += 256) {
            uint32_t m = n - base < sizeof piece ? n - base : sizeof piece;
            FarGet(piece, FarAdd(TempRomFileBuf, base), (uint16_t)m);
            for (uint32_t i = 0; i + 5 <= m && i < 256; ++i)
                if (RtMemCmp(piece + i, g_RomId, 5) == 0) return true;
        }
        pos += n - 4;
    }
    return false;
}

}  // namespace

void CheckReopenedRomFile(void) {
    if (RomFileSize != g_RomSize) FileChanged();
}

void CheckStagedImage(void) {
    uint16_t n = NumBlocks();
    for (uint16_t i = 0; i < n; ++i) {
        uint32_t a = BlockStart(i), s = BlockSizeOf(i);
        if (a < g_RomDisp || a - g_RomDisp > RomFileSize || s > RomFileSize - (a - g_RomDisp)) FileChanged();
    }
    if (!g_ROMID_CHECK) return;
    PlanTable_T t;
    ReadPlanTable(&t);
    uint32_t off, size;
    if (RomIdRange(&t, g_RomDisp, &off, &size) && !RomIdInImage(off, size)) FileChanged();
}
