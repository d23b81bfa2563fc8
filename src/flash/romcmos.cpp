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
#include "sds/gogogo.h"

namespace {

const uint32_t PAGE_SIZE = 0x2000;
const uint32_t kPiece = 0x1000;
const uint32_t kNone = 0xFFFFFFFFu;
const uint8_t kSetupModule = 0x1B;

farptr_t g_page;

// Bytes of the ROM file; false when they are not all there.
bool FileGet(uint32_t off, void* dst, uint32_t n) {
    uint8_t* d = (uint8_t*)dst;
    uint32_t aligned = off & ~3u;
    uint32_t want = (off - aligned + n + 3) & ~3u;
    if (want > PAGE_SIZE || off >= RomFileSize || RomFileSize - off < n) return false;
    if (FLASH_ReadFile(pRomFile, aligned, want, g_page) < off - aligned + n) return false;
    FarGet(d, FarAdd(g_page, off - aligned), (uint16_t)n);
    return true;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t Le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// A far pointer (offset word, then segment word) as a file offset.
uint32_t PointerAt(uint32_t off) {
    uint8_t p[4];
    if (!FileGet(off, p, 4)) return kNone;
    uint32_t a = (uint32_t)Le16(p + 2) * 16u + Le16(p);
    if (RomFileSize <= 0x80000u) {
        if (a < 0x80000u) return kNone;
        a -= 0x80000u;
    }
    return a < RomFileSize ? a : kNone;
}

// The first "KYRBIOSC0800" that lies wholly inside one 8 KB page of the file.
uint32_t FindHeader() {
    uint8_t buf[256 + 12];
    for (uint32_t page = 0; page < RomFileSize; page += PAGE_SIZE) {
        uint32_t len = RomFileSize - page < PAGE_SIZE ? RomFileSize - page : PAGE_SIZE;
        uint32_t got = FLASH_ReadFile(pRomFile, page, len, g_page);
        for (uint32_t o = 0; o + 12 <= got; o += 256) {
            uint32_t n = got - o < sizeof buf ? got - o : sizeof buf;
            FarGet(buf, FarAdd(g_page, o), (uint16_t)n);
            for (uint32_t i = 0; i < 256 && i + 12 <= n; ++i)
                if (buf[i] == 'K' && RtMemCmp(buf + i, "KYRBIOSC0800", 12) == 0) return page + o + i;
        }
    }
    return kNone;
}

// The setup module's pointer M (byte 8 of its header). A chain that leaves the
// file or comes back to a module already visited (Brent's check) has none.
uint32_t FindSetupModule(uint32_t H) {
    uint32_t M = PointerAt(H + 0x12);
    uint32_t saved = kNone, power = 1, steps = 0;
    while (M != kNone && M >= 8) {
        uint8_t type;
        if (!FileGet(M + 6, &type, 1)) return kNone;
        if (type == kSetupModule) return M;
        if (M == saved) return kNone;
        if (++steps == power) {
            saved = M;
            power <<= 1;
            steps = 0;
        }
        M = PointerAt(M);
    }
    return kNone;
}

// XMS drivers move even lengths only; every block and buffer here has room for
// the byte that rounding adds.
uint32_t Even(uint32_t n) { return (n + 1) & ~1u; }

farptr_t g_probe;  // a small buffer for reads at any offset of a module
const uint32_t kProbe = CMOS_TABLE_SIZE + 4;

// n bytes (n < kProbe) at off of the module in block h, `size` bytes long.
bool ModuleGet(uint16_t h, uint32_t size, uint32_t off, uint8_t* dst, uint32_t n) {
    if (off > size || size - off < n) return false;
    uint32_t base = off & ~1u;
    if (!KYR_MEM_XMemMoveBlock(0, g_probe, h, base, Even(off - base + n))) return false;
    FarGet(dst, FarAdd(g_probe, off - base), (uint16_t)n);
    return true;
}

// The table of the extracted module for the load mode, as its offset in the
// module; kNone when there is none. Checksum is set from every "$SDSPOST" met on
// the way. A structure whose word lists or table run past the module cannot be
// used and the search goes on.
uint32_t FindTable(uint16_t h, uint32_t size, int16_t mode) {
    uint8_t win[256 + 8];
    for (uint32_t page = 0; page < size; page += PAGE_SIZE) {
        uint32_t len = size - page < PAGE_SIZE ? size - page : PAGE_SIZE;
        if (!KYR_MEM_XMemMoveBlock(0, g_page, h, page, Even(len))) return kNone;
        for (uint32_t o = 0; o + 4 <= len; o += 256) {
            uint32_t n = len - o < sizeof win ? len - o : sizeof win;
            FarGet(win, FarAdd(g_page, o), (uint16_t)n);
            for (uint32_t i = 0; i < 256 && i + 4 <= n; ++i) {
                if (win[i] != '$') continue;
                uint32_t at = page + o + i;
                if (i + 8 <= n && RtMemCmp(win + i, "$SDSPOST", 8) == 0) {
                    uint8_t cks;
                    if (ModuleGet(h, size, at + 0x0A, &cks, 1)) Checksum = cks;
                    if (mode == 2 && at + 0x0B + CMOS_TABLE_SIZE + 1 <= size) return at + 0x0B;
                } else if (mode == 3 && RtMemCmp(win + i, "$SDS", 4) == 0) {
                    uint32_t w = at + 8;
                    bool ok = true;
                    for (int list = 0; list < 2 && ok; ++list) {
                        for (;;) {
                            uint8_t b[2];
                            if (!ModuleGet(h, size, w, b, 2)) {
                                ok = false;
                                break;
                            }
                            w += 2;
                            if (Le16(b) == 0) break;
                        }
                    }
                    if (ok && w + CMOS_TABLE_SIZE + 1 <= size) return w;
                }
            }
        }
    }
    return kNone;
}

}  // namespace

void PrepareRomCmosDefaults(void) {
    int16_t mode = g_LOAD_CMOS_DEFAULTS;
    g_page = AllocMem(PAGE_SIZE);
    if (g_page == FAR_NULL) return;

    uint32_t M = kNone, H = FindHeader();
    if (H != kNone) M = FindSetupModule(H);
    uint8_t f[28];  // from M - 8 to M + 20
    bool compressed = false;
    uint32_t stored = 0, extracted = 0;
    if (M != kNone && M >= 8 && FileGet(M - 8, f, sizeof f)) {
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
            uint32_t table = ok ? FindTable(Handle, extracted, mode) : kNone;
            uint8_t t[CMOS_TABLE_SIZE + 1];
            if (table != kNone && ModuleGet(Handle, extracted, table, t, sizeof t)) BuildCmosDefaultsReq(t, Checksum);
            KYR_MEM_XMemFree(Handle);
        }
        if (Handle1) KYR_MEM_XMemFree(Handle1);
    }
    if (g_probe != FAR_NULL) FreeMem(g_probe);
    FreeMem(g_page);
    RtSeek(pRomFile, 0, RT_SEEK_SET);
}
