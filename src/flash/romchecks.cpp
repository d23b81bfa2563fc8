// Where the ROM ID is looked for and where each chunk is staged from.
#include "flash/romchecks.h"

uint16_t RomIdRange(const PlanTable_T* t, uint32_t RomDisp, uint32_t* Offset, uint32_t* Size) {
    uint16_t boot = t->NumBootBlocks, n = t->NumBlocks;
    *Offset = *Size = 0;
    if (boot == 0) return 0;
    uint16_t first = boot <= n ? (uint16_t)(n - boot) : 0;
    uint32_t size = 0;
    for (uint16_t i = first; i < n; ++i) size += t->Size[i];
    *Offset = t->StartAddr[first] - RomDisp;
    *Size = size;
    return 1;
}

uint8_t StageSource(const PlanRegions_T* r, const StageOptions_T* o, uint32_t Offset) {
    if (PlanInRange(r->iFDStart, r->iFDEnd, Offset)) {
        if (PlanInRange(r->MEStart, r->MEEnd, Offset)) return o->MeFromFile ? STAGE_FLASH_FILE : STAGE_FLASH;
        return o->IfdFromFile ? STAGE_FLASH_FILE : STAGE_FLASH;
    }
    if (PlanInRange(r->NonCriticalStart, r->NonCriticalEnd, Offset))
        return o->NcFromFile ? STAGE_FLASH_FILE : STAGE_FLASH;
    return STAGE_FILE;
}
