// Region classification and the transfer checksum, on tables in board memory.
#include <gtest/gtest.h>

#include "biosinfo.h"
#include "dos/memmgr.h"
#include "flash/regions.h"
#include "flashifc.h"
#include "harness.h"
#include "rt/rt.h"

using torlek::test::RunBody;

namespace {

// A block table of n 64 KB blocks from base, the
// last `boot` of them boot blocks; NVRAM of 0x8000 at nvram.
void MakeTables(uint32_t base, uint16_t n, uint16_t boot, uint32_t nvram) {
    g_BlockInfo = AllocMem(260);
    FarWrite16(g_BlockInfo, n);
    FarWrite16(FarAdd(g_BlockInfo, 2), boot);
    for (uint16_t i = 0; i < n; ++i) {
        FarWrite32(FarAdd(g_BlockInfo, 4 + 8u * i), base + 0x10000u * i);
        FarWrite32(FarAdd(g_BlockInfo, 8 + 8u * i), 0x10000u);
    }
    g_MiscInfo = AllocMem(18);
    FarWrite16(g_MiscInfo, 1);
    FarWrite32(FarAdd(g_MiscInfo, 2), nvram);
    d_NRamSize = 0x8000;
}

TEST(Regions, ByStartAddress) {
    auto r = RunBody([](int, char**) {
        MakeTables(0, 16, 2, 0xD0000);
        g_BlockiFDStart = 0, g_BlockiFDEnd = 0x30000;
        g_BlockRealMEStart = 0x10000, g_BlockRealMEEnd = 0x20000;
        g_NonCriticalBlockAddrStart = 0x80000, g_NonCriticalBlockAddrEnd = 0x90000;
        const uint32_t addrs[] = {0, 0x10000, 0x20000, 0x30000, 0x80000, 0x90000, 0xCF000,
                                  0xD0000, 0xD7FFF, 0xD8000, 0xE0000, 0xE8000, 0xF0000};
        for (uint32_t a : addrs)
            RtPrintf("%lX:%d%d%d%d%d ", (unsigned long)a, IsBlockNvram(a), IsBlockBootBlock(a), IsiFDBlock(a),
                     IsMEBlock(a), IsNonCriticalBlock(a));
        FarWrite16(g_MiscInfo, 0);  // no entries: no NVRAM area
        FarWrite16(FarAdd(g_BlockInfo, 2), 0);  // no boot blocks
        RtPrintf("| %d %d", IsBlockNvram(0xD0000), IsBlockBootBlock(0xF0000));
    });
    EXPECT_EQ(r.out,
              "0:00100 10000:00110 20000:00100 30000:00000 80000:00001 90000:00000 CF000:00000 "
              "D0000:10000 D7FFF:10000 D8000:00000 E0000:01000 E8000:00000 F0000:01000 | 0 0");
}

TEST(BlockOps, TransferChecksum) {
    auto r = RunBody([](int, char**) {
        farptr_t b = AllocMem(1024);
        RtPrintf("%08lX ", (unsigned long)CalcChkSum(b, 1024));
        FarFill(b, 0xFF, 1024);
        RtPrintf("%08lX ", (unsigned long)CalcChkSum(b, 1024));
        FarFill(b, 0, 1024);
        FarWrite32(b, 1);
        RtPrintf("%08lX ", (unsigned long)CalcChkSum(b, 1024));
        FarWrite8(FarAdd(b, 1022), 0x55);  // bytes past a whole word are not counted
        RtPrintf("%08lX", (unsigned long)CalcChkSum(b, 1022));
    });
    EXPECT_EQ(r.out, "FFFFFFFF 000000FF FFFFFFFE FFFFFFFE");
}

}  // namespace
