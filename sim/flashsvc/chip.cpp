/*
 * Erases to FFh and programs by AND, with addresses taken as given: Holds has to be true for the
 * range first.
 */
#include "flashsvc/chip.h"

#include <cstring>

namespace torlek::sim::flash {

void FlashChip::Erase(uint32_t addr, uint32_t n) { std::memset(bytes_.data() + (addr - base_), 0xFF, n); }

// New 1Fh over old 0Fh fails: 1Fh & F0h leaves 10h.
int64_t FlashChip::FirstUnprogrammable(uint32_t addr, const uint8_t* data, uint32_t n) const {
    const uint8_t* cur = At(addr);
    for (uint32_t i = 0; i < n; ++i)
        if (data[i] & ~cur[i]) return i;
    return -1;
}

void FlashChip::Program(uint32_t addr, const uint8_t* data, uint32_t n) {
    uint8_t* cur = bytes_.data() + (addr - base_);
    for (uint32_t i = 0; i < n; ++i) cur[i] &= data[i];
}

}  // namespace torlek::sim::flash
