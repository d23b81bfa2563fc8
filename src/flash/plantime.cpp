// The work an update does on the flash part, counted from its plan.
#include "flash/plantime.h"

namespace {
uint8_t CountFlashKb(void* ctx, uint32_t, uint32_t Size, uint8_t Source) {
    if (Source != STAGE_FILE) *(uint32_t*)ctx += Size / 1024;
    return 1;
}
}  // namespace

uint32_t PlanStagingKb(const PlanRegions_T* r, const StageOptions_T* o, uint32_t RomSize) {
    uint32_t kb = 0;
    StageWalk(r, o, RomSize, CountFlashKb, &kb);
    return kb;
}

void PlanCountWork(const PlanTable_T* t, const Plan_T* plan, const PlanImage_T* img, const uint16_t* CompareKb,
                   const uint16_t* BlankKb, uint32_t StagingKb, PlanWork_T* w) {
    uint32_t reads = StagingKb, writes = 0, erases = 0, units = 0, erased_boot = 0;
    for (int p = 0; p < PLAN_PASSES; ++p) {
        const PlanPass_T* pass = &plan->Pass[p];
        if (!pass->Runs) continue;
        for (uint16_t i = 0; i < pass->Visited; ++i) {
            uint32_t bit = 1ul << i, size = t->Size[i];
            uint16_t kb = (uint16_t)(size >> 10);
            switch (pass->Step[i]) {
                case PLAN_COMPARE_ERASE:
                    reads += CompareKb[i];
                    if (img->Equal & bit) break;
                    [[fallthrough]];  // it differs: it is erased
                case PLAN_ERASE:
                    ++erases;
                    // Rounds up to whole 64 KB units: 18000h bytes make 2, a 4 KB block still
                    // makes 1.
                    units += size > 0x10000ul ? (size + 0xFFFFul) >> 16 : 1;
                    if (p == PLAN_ERASE_BOOT) erased_boot |= bit;
                    break;
                case PLAN_WRITE:
                    writes += kb;
                    break;
                case PLAN_COMPARE_WRITE:
                    // Not erased means the erase pass found it equal: the comparison reads it
                    // through and nothing is written.
                    if (!(erased_boot & bit)) {
                        reads += CompareKb[i];
                        break;
                    }
                    reads += BlankKb[i];
                    if (!(img->Blank & bit)) writes += kb;
                    break;
                case PLAN_VERIFY:
                    reads += kb;
                    break;
            }
        }
    }
    // One command per erase and per kilobyte: a 64 KB block erased unseen, written and verified
    // adds 1 + 64 + 64 = 129.
    w->Commands = 2 + erases + reads + writes;
    w->ReadKb = reads;
    w->WriteKb = writes;
    w->EraseUnits = units;
}
