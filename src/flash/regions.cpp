// Region classification: half-open ranges, boot blocks by exact start address.
// The tests themselves are those of the plan (plan.cpp), over the BIOS's tables
// and the ranges discovery found.
#include "flash/regions.h"

#include "biosinfo.h"
#include "cmdline.h"
#include "flash/phases.h"

void ReadPlanTable(PlanTable_T* t) {
    *t = PlanTable_T();
    t->NumBlocks = NumBlocks();
    t->NumBootBlocks = NumBootBlocks();
    for (uint16_t i = 0; i < t->NumBlocks && i < PLAN_MAX_BLOCKS; ++i) {
        t->StartAddr[i] = BlockStart(i);
        t->Size[i] = BlockSizeOf(i);
    }
}

void ReadPlanRegions(PlanRegions_T* r) {
    r->MiscNumBlocks = MiscNumBlocks();
    r->NvramStart = MiscStart(0);
    r->NRamSize = d_NRamSize;
    r->iFDStart = g_BlockiFDStart, r->iFDEnd = g_BlockiFDEnd;
    r->MEStart = g_BlockRealMEStart, r->MEEnd = g_BlockRealMEEnd;
    r->NonCriticalStart = g_NonCriticalBlockAddrStart, r->NonCriticalEnd = g_NonCriticalBlockAddrEnd;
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
