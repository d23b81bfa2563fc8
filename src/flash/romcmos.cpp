// CMOS defaults carried in the ROM file (/L2 optimal, /L3 failsafe): the setup
// module found through the module chain, extracted (and decoded when it is
// compressed) into extended memory, searched for its defaults table, and made
// into the request handed to the BIOS. Nothing here ends the run: whatever is
// missing leaves the run without a request.
#include "cmdline.h"
#include "dos/memmgr.h"
#include "fileio.h"
#include "flash/flash.h"
#include "flash/phases.h"
#include "mem/xmem.h"
#include "flash/setupsearch.h"
#include "sds/gogogo.h"

namespace {

const uint32_t PAGE_SIZE = SETUP_PAGE;
const uint32_t kPiece = 0x1000;
const uint32_t kNone = SETUP_NONE;

farptr_t g_page;   // 8 KB: reads of the ROM file
farptr_t g_probe;  // reads of the extracted module
const uint32_t kProbe = 0x120;

// XMS drivers move even lengths only; every block and buffer here has room for
// the byte that rounding adds.
uint32_t Even(uint32_t n) { return (n + 1) & ~1u; }

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t Le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// Bytes of the ROM file (positioned reads in whole dwords).
bool FileGet(void*, uint32_t off, uint8_t* dst, uint32_t n) {
    uint32_t aligned = off & ~3u;
    uint32_t want = (off - aligned + n + 3) & ~3u;
    if (want > PAGE_SIZE || off >= RomFileSize || RomFileSize - off < n) return false;
    if (FLASH_ReadFile(pRomFile, aligned, want, g_page) < off - aligned + n) return false;
    FarGet(dst, FarAdd(g_page, off - aligned), (uint16_t)n);
    return true;
}

// Bytes of the extracted module in extended-memory block *(uint16_t*)ctx.
bool ModuleGet(void* ctx, uint32_t off, uint8_t* dst, uint32_t n) {
    uint32_t base = off & ~1u;
    if (n + 2 > kProbe) return false;
    if (!KYR_MEM_XMemMoveBlock(0, g_probe, *(uint16_t*)ctx, base, Even(off - base + n))) return false;
    FarGet(dst, FarAdd(g_probe, off - base), (uint16_t)n);
    return true;
}

}  // namespace

void PrepareRomCmosDefaults(void) {
    int16_t mode = g_LOAD_CMOS_DEFAULTS;
    g_page = AllocMem(PAGE_SIZE);
    if (g_page == FAR_NULL) return;

    ByteSource file = {FileGet, nullptr, RomFileSize};
    uint32_t M = kNone, H = FindRomHeader(file);
    if (H != kNone) M = FindSetupModule(file, H);
    uint8_t f[28];  // from M - 8 to M + 20
    bool compressed = false;
    uint32_t stored = 0, extracted = 0;
    if (M != kNone && M >= 8 && FileGet(nullptr, M - 8, f, sizeof f)) {
        compressed = f[8 + 7] == 0;
        if (compressed) {
            stored = Le32(f);
            extracted = Le32(f + 8 + 16);
        } else {
            stored = Le16(f + 8 + 4);
            if (stored == 0xFFFF) stored = Le32(f);
            extracted = stored;
        }
    } else {
        M = kNone;
    }

    // The data to read: stored size + 0x14 bytes from M + 12, all in the file.
    uint32_t data = stored + 0x14;
    g_probe = AllocMem(kProbe);
    if (M != kNone && g_probe != FAR_NULL && stored < RomFileSize && M + 12 <= RomFileSize &&
        data <= RomFileSize - (M + 12)) {
        uint32_t LnDataBuf = 0, ModuleBuf = 0;
        uint16_t Handle1 = 0;
        farptr_t piece = AllocMem(kPiece);
        bool ok = piece != FAR_NULL && KYR_MEM_XMemAllocate(&LnDataBuf, data, &Handle1);
        for (uint32_t done = 0; ok && done < data; done += kPiece) {
            uint32_t n = data - done < kPiece ? data - done : kPiece;
            ok = FLASH_ReadFile(pRomFile, M + 12 + done, (n + 3) & ~3u, piece) >= n &&
                 KYR_MEM_XMemMoveBlock(Handle1, done, 0, piece, Even(n));
        }
        if (piece != FAR_NULL) FreeMem(piece);
        if (ok && KYR_MEM_XMemAllocate(&ModuleBuf, extracted, &Handle)) {
            if (compressed) Gogogo(LnDataBuf, extracted, ModuleBuf);
            else ok = KYR_MEM_XMemMoveBlock(Handle, 0, Handle1, 0, Even(extracted));
            ByteSource module = {ModuleGet, &Handle, extracted};
            uint32_t table = ok ? FindDefaultsTable(module, mode, &Checksum) : kNone;
            uint8_t t[CMOS_TABLE_SIZE + 1];
            if (table != kNone && ModuleGet(&Handle, table, t, sizeof t)) BuildCmosDefaultsReq(t, Checksum);
            KYR_MEM_XMemFree(Handle);
        }
        if (Handle1) KYR_MEM_XMemFree(Handle1);
    }
    if (g_probe != FAR_NULL) FreeMem(g_probe);
    FreeMem(g_page);
    RtSeek(pRomFile, 0, RT_SEEK_SET);
}
