// Region classification: half-open ranges, boot blocks by exact start address.
#include "flash/regions.h"

#include "biosinfo.h"

uint16_t IsBlockNvram(uint32_t CurBlock) {
    if (MiscNumBlocks() < 1) return 0;
    uint32_t s = MiscStart(0);
    return s <= CurBlock && CurBlock < s + d_NRamSize;
}

uint16_t IsBlockBootBlock(uint32_t CurBlock) {
    uint16_t n = NumBlocks(), boot = NumBootBlocks();
    for (uint16_t k = 0; k < boot && k < n; ++k)
        if (BlockStart((uint16_t)(n - 1 - k)) == CurBlock) return 1;
    return 0;
}

uint16_t IsiFDBlock(uint32_t CurBlock) { return g_BlockiFDStart <= CurBlock && CurBlock < g_BlockiFDEnd; }
uint16_t IsMEBlock(uint32_t CurBlock) { return g_BlockRealMEStart <= CurBlock && CurBlock < g_BlockRealMEEnd; }
uint16_t IsNonCriticalBlock(uint32_t CurBlock) {
    return g_NonCriticalBlockAddrStart <= CurBlock && CurBlock < g_NonCriticalBlockAddrEnd;
}
