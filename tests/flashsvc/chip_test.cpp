// The flash part's bytes: what a write may program without an erase, what it
// programs, and what an erase leaves.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "flashsvc/chip.h"

namespace {

using torlek::sim::flash::FlashChip;

constexpr uint32_t kBase = 0xFFF00000u;

// A part whose bytes count down from FFh, so that every offset holds other bits.
FlashChip Part(uint32_t size) {
    FlashChip chip(kBase, size);
    chip.bytes().resize(size);
    for (uint32_t i = 0; i < size; ++i) chip.bytes()[i] = (uint8_t)(0xFF - i);
    return chip;
}

// Every length up to a few words, at an offset that is no multiple of 8, with
// the one byte that needs a 0 to become 1 at every place in it (or none).
TEST(FlashChip, FirstUnprogrammableByteWherever) {
    FlashChip chip = Part(64);
    const uint32_t at = kBase + 3;
    for (uint32_t n = 0; n <= 40; ++n)
        for (int64_t bad = -1; bad < (int64_t)n; ++bad) {
            std::vector<uint8_t> data(n);
            for (uint32_t i = 0; i < n; ++i) data[i] = (uint8_t)(chip.At(at)[i] & 0x5A);  // clears bits only
            if (bad >= 0) data[bad] = (uint8_t)(data[bad] | ~chip.At(at)[bad]);         // and one sets them
            if (bad >= 0 && data[bad] == (uint8_t)(data[bad] & chip.At(at)[bad])) continue;  // FFh: nothing to set
            EXPECT_EQ(chip.FirstUnprogrammable(at, data.data(), n), bad) << n << " bytes, bad at " << bad;
        }
}

TEST(FlashChip, ProgramClearsBitsAndEraseSetsThem) {
    for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 23u, 1024u}) {
        FlashChip chip = Part(2048);
        std::vector<uint8_t> before = chip.bytes(), data(n);
        for (uint32_t i = 0; i < n; ++i) data[i] = (uint8_t)(i * 37 + 5);
        chip.Program(kBase + 5, data.data(), n);
        for (uint32_t i = 0; i < 2048; ++i) {
            uint8_t want = i >= 5 && i < 5 + n ? (uint8_t)(before[i] & data[i - 5]) : before[i];
            ASSERT_EQ(chip.bytes()[i], want) << n << " bytes programmed, offset " << i;
        }
    }
    FlashChip chip = Part(8192);
    chip.Erase(kBase + 1000, 5000);  // pieces of the fill: 2048, 2048 and 904 bytes
    for (uint32_t i = 0; i < 8192; ++i)
        ASSERT_EQ(chip.bytes()[i], i >= 1000 && i < 6000 ? 0xFF : (uint8_t)(0xFF - i)) << "offset " << i;
}

}  // namespace
