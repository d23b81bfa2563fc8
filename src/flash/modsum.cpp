// Module checksums of the staged image: the chain of modules behind the
// "KYRBIOSC" header, each of whose dwords (header and data) must add up to 0.
//
// The image is reached through TempRomFileBuf in windows of at most 64 KB (or
// the buffer's size); the sums are those of the image bytes wherever they fall.
// A chain that loops or leads outside the image is refused: the walk ends at an
// end marker or not at all.
#include "flash/flash.h"
#include "flash/phases.h"
#include "mem/xmem.h"

namespace {

const uint32_t kNoModule = 0xFFFFFFFFu;

struct ModuleHdr {
    uint32_t size;
    uint8_t next[4];  // bytes 0x08..0x0B
    uint8_t type;
    uint8_t flags;
};

// The window: image bytes [win_start, win_start + win_len) in TempRomFileBuf.
uint32_t win_start, win_len, win_cap;

bool Small() { return RomFileSize <= 0x100000u; }

// One image byte (0 outside the image).
uint8_t ImageByte(uint32_t off) {
    if (off >= RomFileSize) return 0;
    if (win_len == 0 || off < win_start || off >= win_start + win_len) {
        // Dword-aligned windows keep every move even-sized, as XMS drivers want.
        win_start = off & ~3u;
        win_len = RomFileSize - win_start < win_cap ? RomFileSize - win_start : win_cap;
        FetchImage(TempRomFileBuf, win_start, win_len);
    }
    return FarRead8(FarAdd(TempRomFileBuf, off - win_start));
}

uint32_t ImageDword(uint32_t off) {
    return (uint32_t)ImageByte(off) | (uint32_t)ImageByte(off + 1) << 8 | (uint32_t)ImageByte(off + 2) << 16 |
           (uint32_t)ImageByte(off + 3) << 24;
}

// n image bytes at off into dst (0 outside the image).
void ImageGet(uint8_t* dst, uint32_t off, uint32_t n) {
    while (n) {
        if (off >= RomFileSize) {
            while (n--) *dst++ = 0;
            return;
        }
        ImageByte(off);  // brings off into the window
        uint32_t k = win_start + win_len - off;
        if (k > n) k = n;
        FarGet(dst, FarAdd(TempRomFileBuf, off - win_start), (uint16_t)k);
        dst += k, off += k, n -= k;
    }
}

// The dword sum of len bytes at off; a length that is not a multiple of 4
// takes in the whole last dword. false when the span leaves the image.
bool SumSpan(uint32_t off, uint32_t len, uint32_t* sum) {
    if (off > RomFileSize || len > RomFileSize - off) return false;
    uint32_t s = 0, pos = off, end = off + len;
    uint32_t words[64];
    while (pos < end) {
        uint32_t n = end - pos > sizeof words ? sizeof words : end - pos;
        uint32_t whole = (n + 3) & ~3u;
        ImageGet((uint8_t*)words, pos, whole);
        for (uint32_t i = 0; i < whole / 4; ++i) s += words[i];
        pos += whole;
    }
    *sum = s;
    return true;
}

// The header whose byte 8 is at P.
bool ReadHeader(uint32_t P, ModuleHdr* h) {
    if (P < 8 || P - 8 > RomFileSize || RomFileSize - (P - 8) < 20) return false;
    uint32_t H = P - 8;
    h->size = ImageDword(H);
    for (int i = 0; i < 4; ++i) h->next[i] = ImageByte(H + 8 + i);
    h->type = ImageByte(H + 0x0E);
    h->flags = ImageByte(H + 0x0F);
    return true;
}

bool IsEnd(const ModuleHdr& h) {
    uint16_t w0 = (uint16_t)(h.next[0] | h.next[1] << 8), w1 = (uint16_t)(h.next[2] | h.next[3] << 8);
    if (Small()) return w0 == 0xFFFF || w1 == 0xFFFF;
    return (uint16_t)(h.next[1] | h.next[2] << 8) == 0xFFFF;
}

// The image offset of a module pointer stored as 4 bytes at p.
uint32_t PointerOffset(const uint8_t* p) {
    if (Small()) {
        uint32_t linear = (uint32_t)(p[2] | p[3] << 8) * 16u + (uint32_t)(p[0] | p[1] << 8);
        uint32_t disp = 0x100000u - RomFileSize;
        return linear >= disp ? linear - disp : kNoModule;
    }
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
}

// Brent's cycle check over a sequence of module pointers: remembers the
// position at every power-of-two step; meeting it again means a loop.
struct LoopGuard {
    uint32_t saved = kNoModule, power = 1, steps = 0;
    bool Seen(uint32_t P) {
        if (P == saved) return true;
        if (++steps == power) {
            saved = P;
            power <<= 1;
            steps = 0;
        }
        return false;
    }
};

// The sum of a split module whose first piece is at P; *last receives the last
// piece's header. false for a broken piece chain.
bool RepackAndChecksumSplitModule(uint32_t P, ModuleHdr* last, uint32_t* S) {
    ModuleHdr h;
    if (!ReadHeader(P, &h)) return false;
    uint32_t total = h.size, sum = 0, piece;
    if (!SumSpan(P - 8 + 20, h.size, &piece)) return false;
    sum += piece;
    LoopGuard guard;
    guard.Seen(P);
    while (h.flags & 0x20) {
        if (IsEnd(h)) return false;  // the pieces end before the last one
        P = PointerOffset(h.next);
        if (P == kNoModule || guard.Seen(P) || !ReadHeader(P, &h) || h.size > RomFileSize) return false;
        uint32_t own = h.size;
        if (!(h.flags & 0x20)) {
            if (h.size < total) return false;
            own = h.size - total;
        }
        if (!SumSpan(P - 8 + 20, own, &piece)) return false;
        sum += piece;
        total += own;
    }
    if (!SumSpan(P - 8, 20, &piece)) return false;
    *S = sum + piece;
    *last = h;
    return true;
}

}  // namespace

uint32_t CalculateSplitPieceChecksum(uint32_t dBuffSize, const uint8_t* pMemBuff) {
    uint32_t s = 0;
    for (uint32_t i = 0; i < dBuffSize; i += 4) {
        uint32_t w = 0;
        for (uint32_t b = 0; b < 4; ++b) w |= (uint32_t)(i + b < dBuffSize ? pMemBuff[i + b] : 0) << (8 * b);
        s += w;
    }
    return s;
}

uint16_t ValidateModuleChecksumDos(void) {
    win_len = 0;
    win_cap = TempRomFileBufSize < 0x10000u ? TempRomFileBufSize : 0x10000u;
    win_cap &= ~3u;
    if (win_cap == 0) return 0;

    // The header must lie wholly inside one 64 KB piece of the image.
    uint32_t hdr = kNoModule;
    uint8_t buf[512 + 8];
    for (uint32_t j = 0; j < (RomFileSize >> 16) && hdr == kNoModule; ++j) {
        for (uint32_t o = 0; o <= 0xFFF7 && hdr == kNoModule; o += 512) {
            uint32_t n = 0x10000u - o < sizeof buf ? 0x10000u - o : sizeof buf;
            ImageGet(buf, j * 0x10000u + o, n);
            for (uint32_t i = 0; i < 512 && o + i <= 0xFFF7 && i + 8 <= n; ++i)
                if (buf[i] == 'K' && RtMemCmp(buf + i, "KYRBIOSC", 8) == 0) {
                    hdr = j * 0x10000u + o + i;
                    break;
                }
        }
    }
    if (hdr == kNoModule) return 0;

    uint8_t first[4];
    for (int i = 0; i < 4; ++i) first[i] = ImageByte(hdr + 0x12 + i);
    if (!Small()) first[3] = 0;  // a 24-bit offset
    uint32_t P = PointerOffset(first);
    LoopGuard guard;
    for (;;) {
        ModuleHdr h;
        if (P == kNoModule || guard.Seen(P) || !ReadHeader(P, &h) || h.size > RomFileSize) return 0;
        if (h.flags & 0x20) {
            uint32_t S;
            if (!RepackAndChecksumSplitModule(P, &h, &S) || S != 0) return 0;
        } else if (!(h.flags & 0x40)) {
            uint32_t S;
            if (!SumSpan(P - 8, h.size + 20, &S) || S != 0) return 0;
        }
        if (IsEnd(h)) return 1;
        P = PointerOffset(h.next);
    }
}
