#include "flashsvc/chip.h"

#include <cstring>

namespace torlek::sim::flash {

namespace {

// Eight bytes at a time: a write is a kilobyte, an update writes megabytes.
uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace

// In pieces of 2 KB, as the board's memory moves (sim/phys_mem.cpp): a block
// is up to megabytes, and the C library fills those with REP STOSB.
void FlashChip::Erase(uint32_t addr, uint32_t n) {
    uint8_t* p = bytes_.data() + (addr - base_);
    for (uint32_t done = 0; done < n; done += 2048) std::memset(p + done, 0xFF, n - done < 2048 ? n - done : 2048);
}

int64_t FlashChip::FirstUnprogrammable(uint32_t addr, const uint8_t* data, uint32_t n) const {
    const uint8_t* cur = At(addr);
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (Load64(data + i) & ~Load64(cur + i)) break;  // the byte is among these eight
    for (; i < n; ++i)
        if (data[i] & ~cur[i]) return i;
    return -1;
}

void FlashChip::Program(uint32_t addr, const uint8_t* data, uint32_t n) {
    uint8_t* cur = bytes_.data() + (addr - base_);
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v = Load64(cur + i) & Load64(data + i);
        std::memcpy(cur + i, &v, 8);
    }
    for (; i < n; ++i) cur[i] &= data[i];
}

}  // namespace torlek::sim::flash
