// Module checksums of the staged image: the chain of modules behind the
// "KYRBIOSC" header, each of whose dwords (header and data) must add up to 0,
// summed by the core (flash/romchecks.h) over the staged image.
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
#include "flash/romchecks.h"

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

// The end of the long read the core announced (0: none): a read inside it
// asks for a window as long as the rest of it.
uint32_t ahead_end;

void ImageAhead(uint32_t off, uint32_t len) { ahead_end = off + len; }

bool ImageSource(void*, uint32_t off, uint8_t* dst, uint32_t n) {
    if (off > RomFileSize || RomFileSize - off < n) return false;
    ImageGet(dst, off, n, off < ahead_end && ahead_end - off > n ? ahead_end - off : n);
    return true;
}

}  // namespace

uint16_t ValidateModuleChecksumDos(void) {
    win_len = 0;
    win_cap = TempRomFileBufSize < 0x10000u ? TempRomFileBufSize : 0x10000u;
    win_cap &= ~3u;
    if (win_cap < 0x100) return 0;
    ahead_end = 0;
    ByteSource img = {ImageSource, nullptr, RomFileSize};
    return ModuleSumsGood(img, ImageAhead);
}
