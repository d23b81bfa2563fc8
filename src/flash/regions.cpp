// Region classification: half-open ranges, boot blocks by exact start address.
// The tests themselves are those of the plan (plan.cpp), over the BIOS's tables
// and the ranges discovery found.
#include "flash/regions.h"

#include "biosinfo.h"
#include "cmdline.h"
#include "flash/phases.h"

void ReadPlanTable(PlanTable_T* t) {
    static const ByteSource kBlockInfo = {FarSourceGet, &g_BlockInfo, BIOS_WINDOW_SIZE};
    BiosReadBlockTable(&kBlockInfo, 0, t);
}

void ReadPlanRegions(PlanRegions_T* r) {
    *r = g_BiosRegions;
    r->MiscNumBlocks = MiscNumBlocks();
    r->NvramStart = MiscStart(0);
}

void ReadStageOptions(StageOptions_T* o) {
    o->IfdFromFile = g_PROGRAM_IFDBLOCK != 0;
    o->NcFromFile = g_NONCRITICALBLOCK != 0;
    o->MeFromFile = g_MEReversionChange == 1;
}

uint16_t IsBlockNvram(uint32_t CurBlock) {
    if (MiscNumBlocks() < 1) return 0;
    PlanRegions_T r;
    ReadPlanRegions(&r);
    return PlanIsNvram(&r, CurBlock);
}

uint16_t IsBlockBootBlock(uint32_t CurBlock) {
    PlanTable_T t;
    ReadPlanTable(&t);
    return PlanIsBootBlock(&t, CurBlock);
}

uint16_t IsiFDBlock(uint32_t CurBlock) { return PlanInRange(g_BlockiFDStart, g_BlockiFDEnd, CurBlock); }
uint16_t IsMEBlock(uint32_t CurBlock) { return PlanInRange(g_BlockRealMEStart, g_BlockRealMEEnd, CurBlock); }
uint16_t IsNonCriticalBlock(uint32_t CurBlock) {
    return PlanInRange(g_NonCriticalBlockAddrStart, g_NonCriticalBlockAddrEnd, CurBlock);
}
