// The decoder's entries for the program: 32-bit physical source and
// destination, reached through flat real mode. The data pass through a small
// conventional buffer on their way to and from the decoder's state.
#include "sds/gogogo.h"

#include "dos/memmgr.h"
#include "flatm/flatm.h"
#include "platform.h"
#include "sds/lh5dec.h"

namespace {

// One decode at a time: the state is the program's own.
Lh5State g_lh5;

const uint16_t kBounce = 1024;

struct Flat {
    uint32_t src, dst;  // physical cursors
    farptr_t bounce;
};
Flat g_flat;

uint16_t ReadFlat(uintptr_t, uint8_t* dst, uint16_t n) {
    for (uint16_t done = 0; done < n;) {
        uint16_t k = n - done > kBounce ? kBounce : (uint16_t)(n - done);
        FlatReadBlock(g_flat.bounce, g_flat.src, k);
        FarGet(dst + done, g_flat.bounce, k);
        g_flat.src += k;
        done += k;
    }
    return n;
}

void WriteFlat(uintptr_t, const uint8_t* src, uint16_t n) {
    for (uint16_t done = 0; done < n;) {
        uint16_t k = n - done > kBounce ? kBounce : (uint16_t)(n - done);
        FarPut(g_flat.bounce, src + done, k);
        FlatWriteBlock(g_flat.dst, g_flat.bounce, k);
        g_flat.dst += k;
        done += k;
    }
}

}  // namespace

// The decoder proper: the 8-byte header at source, origsize bytes to
// destination. A malformed stream yields zero bytes from the fault on.
void ROM_UNCOMPRESS(uint32_t source, uint32_t destination) {
    farptr_t bounce = AllocMem(kBounce);
    if (bounce == FAR_NULL) return;
    g_flat = Flat{source, destination, bounce};
    g_lh5.read = ReadFlat;
    g_lh5.write = WriteFlat;
    g_lh5.ctx = 0;
    g_lh5.stop_on_error = 0;
    lh5::uncompress(&g_lh5);
    FreeMem(bounce);
}

void decompress_module(uint32_t source, uint32_t destination) { ROM_UNCOMPRESS(source, destination); }

void un32_compress(uint32_t source, uint32_t, uint32_t destination) { decompress_module(source, destination); }

void Gogogo(uint32_t source, uint32_t length, uint32_t destination) { un32_compress(source, length, destination); }
