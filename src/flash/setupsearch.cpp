// The searches for the CMOS defaults of a ROM file.
#include "flash/setupsearch.h"

namespace {

const uint8_t kSetupModule = 0x1B;
const uint32_t kWindow = 256;

uint16_t Le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

bool Same(const uint8_t* a, const char* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (a[i] != (uint8_t)b[i]) return false;
    return true;
}

// Calls `test` for every position of every 8 KB page at which `need` bytes lie
// inside the page, with the bytes from that position on (at least `need` of
// them); stops when it returns true and gives that position, else SETUP_NONE.
template <class Test>
uint32_t ScanPages(const ByteSource& src, uint32_t need, Test test) {
    uint8_t win[kWindow + 8];
    for (uint32_t page = 0; page < src.size; page += SETUP_PAGE) {
        uint32_t len = src.size - page < SETUP_PAGE ? src.size - page : SETUP_PAGE;
        for (uint32_t o = 0; o + need <= len; o += kWindow) {
            uint32_t n = len - o < sizeof win ? len - o : (uint32_t)sizeof win;
            if (!src.get(src.ctx, page + o, win, n)) return SETUP_NONE;
            for (uint32_t i = 0; i < kWindow && i + need <= n; ++i)
                if (test(page + o + i, win + i, n - i)) return page + o + i;
        }
    }
    return SETUP_NONE;
}

}  // namespace

uint32_t FindRomHeader(const ByteSource& file) {
    return ScanPages(file, 12, [](uint32_t, const uint8_t* p, uint32_t) { return Same(p, "KYRBIOSC0800", 12); });
}

uint32_t RomPointerAt(const ByteSource& file, uint32_t at) {
    uint8_t p[4];
    if (at > file.size || file.size - at < 4 || !file.get(file.ctx, at, p, 4)) return SETUP_NONE;
    uint32_t a = ChainPointer(file.size, p);
    return a < file.size ? a : SETUP_NONE;
}

uint32_t FindSetupModule(const ByteSource& file, uint32_t header) {
    ModuleChain chain;
    ChainStart(&chain, &file, header);
    ModuleHeader h;
    while (ChainNext(&chain, &h))
        if (h.type == kSetupModule) return h.P;
    return SETUP_NONE;
}

uint32_t FindDefaultsTable(const ByteSource& module, int16_t mode, uint8_t* checksum) {
    const uint32_t size = module.size;
    uint32_t table = SETUP_NONE;
    // Once the word lists from some start run past the module, so do those
    // from every later start of the same parity (they meet the same zero
    // words): the search stays linear in the module's size.
    bool dead[2] = {false, false};
    ScanPages(module, 4, [&](uint32_t at, const uint8_t* p, uint32_t n) {
        if (p[0] != '$') return false;
        if (n >= 8 && Same(p, "$SDSPOST", 8)) {
            uint8_t cks;
            if (at + 0x0A < size && module.get(module.ctx, at + 0x0A, &cks, 1)) *checksum = cks;
            if (mode != 2 || at + 0x0B + SETUP_TABLE_BYTES > size) return false;
            table = at + 0x0B;
            return true;
        }
        if (mode != 3 || !Same(p, "$SDS", 4) || dead[at & 1]) return false;
        // Two lists of words from +8, each ended by a zero word; the table follows.
        uint32_t w = at + 8;
        for (int list = 0; list < 2; ++list) {
            for (;;) {
                uint8_t b[2];
                if (w + 2 > size || !module.get(module.ctx, w, b, 2)) {
                    dead[at & 1] = true;
                    return false;
                }
                w += 2;
                if (Le16(b) == 0) break;
            }
        }
        if (w + SETUP_TABLE_BYTES > size) return false;
        table = w;
        return true;
    });
    return table;
}
