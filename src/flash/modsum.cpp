// Module checksums of the staged image: the chain of modules behind the
// "KYRBIOSC" header, each of whose dwords (header and data) must add up to 0.
//
// The image is reached through TempRomFileBuf in windows of at most 64 KB (or
// the buffer's size); the sums are those of the image bytes wherever they fall.
// A window is moved only when the bytes wanted are not in the one held, and it
// is as long as the walk will read there: a chain of many small modules, up or
// down the image or in any order, costs a small move per module at most, not
// a 64 KB one. A chain that loops or leads outside the image is refused: the
// walk ends at an end marker or not at all.
#include "flash/flash.h"
#include "flash/modchain.h"
#include "flash/phases.h"

namespace {

// The shortest window: the headers of neighbouring small modules share one.
const uint32_t kMinWindow = 0x200;

// The window: image bytes [win_start, win_start + win_len) in TempRomFileBuf.
uint32_t win_start, win_len, win_cap;

// Makes the window hold the image bytes [off, off + need) (inside the image,
// need at most win_cap - 4). A new window holds the `want` bytes from off on
// (want >= need) as far as the image and the buffer allow; when the walk goes
// down the image it ends just past them, so that it holds what lies below.
void Hold(uint32_t off, uint32_t need, uint32_t want) {
    if (win_len != 0 && off >= win_start && off + need <= win_start + win_len) return;
    uint32_t len = want > win_cap - 4 ? win_cap : (want + 4 + 3) & ~3u;
    if (len < kMinWindow) len = kMinWindow < win_cap ? kMinWindow : win_cap;
    uint32_t start;
    if (win_len != 0 && off < win_start) {
        uint32_t top = (off + (want < len - 4 ? want : len - 4) + 3) & ~3u;
        if (top > RomFileSize) top = RomFileSize;
        start = top > len ? (top - len) & ~3u : 0;
    } else {
        // Dword-aligned windows keep every move even-sized, as XMS drivers want.
        start = off & ~3u;
    }
    if (len > RomFileSize - start) len = RomFileSize - start;
    if (off + need > start + len) {  // an image size that is not a multiple of 4
        start = off & ~3u;
        len = RomFileSize - start < win_cap ? RomFileSize - start : win_cap;
    }
    win_start = start;
    win_len = len;
    FetchImage(TempRomFileBuf, win_start, win_len);
}

// n image bytes at off into dst (0 outside the image); `want` bytes from off
// on (at least n) are about to be read.
void ImageGet(uint8_t* dst, uint32_t off, uint32_t n, uint32_t want) {
    while (n) {
        if (off >= RomFileSize) {
            while (n--) *dst++ = 0;
            return;
        }
        uint32_t k = n;
        if (k > RomFileSize - off) k = RomFileSize - off;
        if (k > win_cap - 4) k = win_cap - 4;
        Hold(off, k, want);
        FarGet(dst, FarAdd(TempRomFileBuf, off - win_start), (uint16_t)k);
        dst += k, off += k, n -= k, want -= k;
    }
}

bool ImageSource(void*, uint32_t off, uint8_t* dst, uint32_t n) {
    if (off > RomFileSize || RomFileSize - off < n) return false;
    ImageGet(dst, off, n, n);
    return true;
}

const ByteSource kImage = {ImageSource, nullptr, 0};

// The dword sum of len bytes at off; a length that is not a multiple of 4
// takes in the whole last dword. false when the span leaves the image.
bool SumSpan(uint32_t off, uint32_t len, uint32_t* sum) {
    if (off > RomFileSize || len > RomFileSize - off) return false;
    uint32_t s = 0, pos = off, end = off + ((len + 3) & ~3u);
    uint32_t words[64];
    while (pos < end) {
        uint32_t n = end - pos > sizeof words ? sizeof words : end - pos;
        ImageGet((uint8_t*)words, pos, n, end - pos);
        for (uint32_t i = 0; i < n / 4; ++i) s += words[i];
        pos += n;
    }
    *sum = s;
    return true;
}

// The sum of the split module whose first piece is h: the data of every piece
// and the last piece's header. false for a broken piece chain.
bool RepackAndChecksumSplitModule(const ByteSource& img, const ModuleHeader& first, uint32_t* S) {
    ModuleHeader h = first;
    uint32_t total = h.size, sum = 0, piece;
    if (!SumSpan(h.P - 8 + MODULE_HEADER_BYTES, h.size, &piece)) return false;
    sum += piece;
    ChainGuard guard;
    ChainGuardStart(&guard);
    ChainGuardSeen(&guard, h.P);
    while (h.flags & MODULE_SPLIT) {
        if (!ChainNextPiece(img, h, &h, &guard) || h.size > RomFileSize) return false;
        uint32_t own = h.size;
        if (!(h.flags & MODULE_SPLIT)) {
            if (h.size < total) return false;
            own = h.size - total;
        }
        if (!SumSpan(h.P - 8 + MODULE_HEADER_BYTES, own, &piece)) return false;
        sum += piece;
        total += own;
    }
    if (!SumSpan(h.P - 8, MODULE_HEADER_BYTES, &piece)) return false;
    *S = sum + piece;
    return true;
}

}  // namespace

uint16_t ValidateModuleChecksumDos(void) {
    win_len = 0;
    win_cap = TempRomFileBufSize < 0x10000u ? TempRomFileBufSize : 0x10000u;
    win_cap &= ~3u;
    if (win_cap < 0x100) return 0;

    // The header must lie wholly inside one 64 KB piece of the image.
    const uint32_t kNoHeader = 0xFFFFFFFFu;
    uint32_t hdr = kNoHeader;
    uint8_t buf[512 + 8];
    for (uint32_t j = 0; j < (RomFileSize >> 16) && hdr == kNoHeader; ++j) {
        for (uint32_t o = 0; o <= 0xFFF7 && hdr == kNoHeader; o += 512) {
            uint32_t n = 0x10000u - o < sizeof buf ? 0x10000u - o : sizeof buf;
            ImageGet(buf, j * 0x10000u + o, n, 0x10000u - o);
            for (uint32_t i = 0; i < 512 && o + i <= 0xFFF7 && i + 8 <= n; ++i)
                if (buf[i] == 'K' && RtMemCmp(buf + i, "KYRBIOSC", 8) == 0) {
                    hdr = j * 0x10000u + o + i;
                    break;
                }
        }
    }
    if (hdr == kNoHeader) return 0;

    ByteSource img = kImage;
    img.size = RomFileSize;
    ModuleChain chain;
    ChainStart(&chain, &img, hdr);
    ModuleHeader h;
    while (ChainNext(&chain, &h)) {
        uint32_t S;
        if (h.size > RomFileSize) return 0;
        if (h.flags & MODULE_SPLIT) {
            if (!RepackAndChecksumSplitModule(img, h, &S) || S != 0) return 0;
        } else if (!(h.flags & MODULE_NO_CHECKSUM)) {
            if (!SumSpan(h.P - 8, h.size + MODULE_HEADER_BYTES, &S) || S != 0) return 0;
        }
    }
    return chain.broken ? 0 : 1;
}
